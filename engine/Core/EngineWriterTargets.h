// What a client gives a writer, checked before the writer takes it: a file target in a folder where
// a file can be made, bit rates that the encoders take, and the values of a configuration line.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

// The file a writer's target names, absolute and normalised so that two spellings of one file
// compare equal (a "file:" prefix dropped, as the encoder drops it); empty for a stream address
// ("<scheme>://...", the scheme two characters or more: "c://" is a path).
std::filesystem::path WriterFileOf(std::u16string_view target);

// Throws (an error reply) unless `file` (absolute, or relative to the working folder) lies in a
// folder inside the write roots, links and ".." resolved ("File is outside the folders the engine
// may write: <file>", the file resolved), and its last part is no symbolic link ("File is a
// symbolic link: <file>", as given). Every file a client names for the engine to write is
// checked with it.
void FileRootsCheck(std::u16string_view file, const std::vector<std::u16string>& roots);

// FileRootsCheck of each local file of a writer's target: the file of each of its "|"-separated
// parts (the RTMP and the Windows Media outputs join a stream address and a file so) that names one.
void TargetRootsCheck(std::u16string_view target, const std::vector<std::u16string>& roots);

// Throws (an error reply) when the folder of `file` does not exist or no file can be made in it
// (read-only, or not ours): the writer would open it only once frames come, and fail then.
void WriterFolderCheck(const std::filesystem::path& file);

// The value of `key` ("format", "video::codec") in a configuration line (Key=Value pairs, values
// quoted or not, keys with "::" naming nested nodes); empty when the line does not give it.
std::u16string ConfigLineValue(std::u16string_view line, std::u16string_view key);

// The highest bit rate a writer takes, in bits/s: beyond any link or disk it records to.
inline constexpr double kWriterBitrateMax = 1e10;
inline constexpr const char* kWriterBitrateErrorDoc =
    "`The <video|audio> bit rate <text> is not a number of bits/s from 1 to 10G` for 0 (unless the codec's "
    "default is 0), a negative rate, one above 10 Gbit/s or a text that is no rate (a number, optionally with k, M "
    "or G)";
// Throws for a bit-rate text (a number, optionally followed by k, M or G) that is 0 or below or
// above kWriterBitrateMax, or no number. "0" passes for a codec whose own default is "0" (one that
// has no rate to set); an empty text means the codec's default and passes too.
void WriterBitrateCheck(std::u16string_view text, std::u16string_view codecDefault, std::string_view stream);

}  // namespace corvane::engine
