// The local files that a writer's target names, as written, and the write roots they must lie in:
// the engine checks a client's target with them, and the writer each file of a split recording that
// it names itself.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// "<scheme>://...": an address a writer streams to, not a file. A one-letter scheme is a drive
// letter, which the encoder writes as a file.
bool WriteTargetIsAddress(std::u16string_view target);

// The file a target names ("file:" dropped, as the encoder drops it); empty for a stream address.
std::u16string_view WriteTargetFileOf(std::u16string_view target);

// The files of a target's "|"-separated parts (the RTMP and the Windows Media outputs join a
// stream address and a file so), each as WriteTargetFileOf gives it.
std::vector<std::u16string> WriteTargetFiles(std::u16string_view target);

// Whether the last part of `file` is a symbolic link, dangling or not; the folders before it are
// followed as the system follows them.
bool FileIsSymbolicLink(const std::filesystem::path& file);

// The first file of the target that is a symbolic link (FileIsSymbolicLink); empty when none.
std::u16string WriteTargetLinkedFile(std::u16string_view target);

// The folders of a ":"-separated list of write roots, empty parts skipped: the form of the engine's
// CORVANE_ENGINE_WRITE_ROOTS and of the writer's "writer.write_roots".
std::vector<std::u16string> WriteRootsOf(std::u16string_view list);

// A file name absolute and normalised, its links and ".." resolved as far as it exists.
std::filesystem::path WriteTargetResolved(std::u16string_view file);

// Whether the resolved `folder` lies in one of the roots (each resolved; whole path parts compared).
bool InsideWriteRoots(const std::filesystem::path& folder, const std::vector<std::u16string>& roots);

// The first file of the target (WriteTargetFiles), resolved, whose folder lies outside the roots;
// empty when none does. A folder swapped for a link counts where the link leads.
std::filesystem::path WriteTargetOutsideFile(std::u16string_view target, const std::vector<std::u16string>& roots);
