#!/usr/bin/env python3
"""Checks that includes point down the layers: Platform/, then Include/, then the modules, then the
programs.

Every #include "Folder/File" of a source under Include/ must name a folder at or below the
including file's folder in LAYERS; the platform library (Platform/ without the simulated kits of
Platform/Devices) includes nothing of Include/, of the modules, the programs or tests/; the shared core
includes no module or program, and a module includes no program. The files
that the design keeps in a lower folder although they use a higher one are listed in EXCEPTIONS
with the folders they may reach; nothing may include them from below their reach. Prints every
offending include and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Lowest first.
LAYERS = ["TypeLib", "Base", "WinAPI", "XML", "Video", "DSTL", "Audio", "DirectX", "Helpers",
          "Devices", "OpenGL", "Classes", "Quorvel"]

# The helper module of Base (video properties from nodes, frame helpers, property files, the RGB
# matrix, timing probes) works on the property tree; the log client writes the system report of
# WinAPI when a log opens. These files sit at the level given here.
EXCEPTIONS = {
    "Base/VxFrameHelpers.cpp": "XML",
    "Base/VxPropsXML.h": "XML", "Base/VxPropsXML.cpp": "XML",
    "Base/VxRgbMatrix.h": "XML", "Base/VxRgbMatrix.cpp": "XML",
    "Base/VxTimingScope.h": "XML", "Base/VxTimingScope.cpp": "XML",
    "Base/VxVidPropsNode.h": "XML", "Base/VxVidPropsNode.cpp": "XML",
    "Base/VxLog.cpp": "WinAPI",
    # The mixing definitions are plain sample arithmetic that the audio buffers use.
    "Helpers/MixDef.h": "Base", "Helpers/MixDef.cpp": "Base",
    # The GPU text reads its content, styles and inherited attributes from the scene's elements.
    "OpenGL/OGLTextM.cpp": "Classes",
}

# The folders of the component modules and of the programs, each a layer above the shared core.
MODULES = ["Objects", "Outside", "QvDevices", "DSFilters", "Plugins", "Submodules"]
PROGRAMS = ["engine", "scan"]

# The media framework under Submodules/nvmedia, lowest first: nvkit/base and nvkit/runtime form one
# layer (each uses the other), then nvkit/node, nvkit/media, nvkit/com, and above them src/*.
NVKIT_LAYERS = {"base": 0, "runtime": 0, "node": 1, "media": 2, "com": 3}
# The nvkit/media files that work over the pipeline's interfaces (handlers' outputs, active
# handlers, links) or over the FFmpeg wrappers (the audio blocks, the audio stream's FIFO and filter
# graph), with the src/ folders each may include.
NVKIT_SRC_EXCEPTIONS = {
    "nvkit/media/UnitHelpers.h": {"handlers"},
    "nvkit/media/OutputStart.h": {"links"},
    "nvkit/media/OutputStart.cpp": {"containers"},
    "nvkit/media/Dumps.cpp": {"handlers"},
    "nvkit/media/AudioBlock.h": {"av_wrappers"},
    "nvkit/media/AudioBlock.cpp": {"av_wrappers"},
    "nvkit/media/AudioStream.cpp": {"av_wrappers", "av_filters"},
}
NVKIT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](nvkit|src)/([A-Za-z]+)/[^">]+[">]', re.M)

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z]+)/([^">]+)[">]', re.M)


def level(rel):
    if rel in EXCEPTIONS:
        return LAYERS.index(EXCEPTIONS[rel]) + 0.5
    return LAYERS.index(rel.split("/", 1)[0])


def main(root):
    root = pathlib.Path(root)
    faults = []
    sources = [p for p in root.glob("Include/**/*") if p.suffix in (".h", ".cpp", ".ipp")]
    for path in sources:
        rel = str(path.relative_to(root / "Include"))
        folder = rel.split("/", 1)[0]
        if folder not in LAYERS:
            faults.append(f"{path}: folder {folder} has no place in the layer order")
            continue
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            target = f"{m.group(1)}/{m.group(2)}"
            if m.group(1) in MODULES or m.group(1) in PROGRAMS:
                faults.append(f"{path}: the shared core includes {target}")
                continue
            if m.group(1) not in LAYERS:
                continue
            if level(target) > level(rel):
                faults.append(f"{path}: includes {target} from a higher layer")
    for path in root.glob("Platform/**/*"):
        # Platform/Devices holds the simulated card kits, libraries of their own; the rest is the
        # platform library at the bottom, with the WGL library (Platform/WGL) beside it.
        if path.suffix not in (".h", ".cpp", ".ipp") or path.parts[len(root.parts) + 1] == "Devices":
            continue
        above = LAYERS + MODULES + PROGRAMS + ["support", "tests"]
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            if m.group(1) in above:
                faults.append(f"{path}: the platform layer includes {m.group(1)}/{m.group(2)}")
    for folder in MODULES:
        for path in root.glob(f"{folder}/**/*"):
            if path.suffix not in (".h", ".cpp", ".ipp"):
                continue
            for m in INCLUDE.finditer(path.read_text(errors="replace")):
                if m.group(1) in PROGRAMS:
                    faults.append(f"{path}: a module includes the program file {m.group(1)}/{m.group(2)}")
    nvmedia = root / "Submodules" / "nvmedia"
    for path in nvmedia.glob("**/*"):
        if path.suffix not in (".h", ".cpp", ".ipp"):
            continue
        parts = path.relative_to(nvmedia).parts
        if len(parts) < 3 or parts[0] not in ("nvkit", "src"):
            continue
        if parts[0] == "nvkit" and parts[1] not in NVKIT_LAYERS:
            faults.append(f"{path}: folder nvkit/{parts[1]} has no place in the framework's layer order")
            continue
        # src/* stands above every nvkit layer.
        own = NVKIT_LAYERS[parts[1]] if parts[0] == "nvkit" else len(NVKIT_LAYERS)
        for m in NVKIT_INCLUDE.finditer(path.read_text(errors="replace")):
            target = f"{m.group(1)}/{m.group(2)}"
            if m.group(1) == "src":
                if parts[0] == "nvkit" and m.group(2) not in NVKIT_SRC_EXCEPTIONS.get("/".join(parts), set()):
                    faults.append(f"{path}: the framework's types include {target}")
            elif m.group(2) not in NVKIT_LAYERS:
                faults.append(f"{path}: includes {target}, which has no place in the framework's layer order")
            elif NVKIT_LAYERS[m.group(2)] > own:
                faults.append(f"{path}: includes {target} from a higher layer")
    for fault in sorted(faults):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
