// Outside programs as judges: run one directly (no shell) with its standard
// input and output on files. Process creation is slow on some machines, so
// the tests start as few as they can.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

// Runs a program found on the path; an empty path leaves that stream as it
// is. True when it exits with 0.
bool RunProgram(const std::vector<std::string>& args, const std::string& inPath, const std::string& outPath);
// What ImageMagick's identify reports of each picture file, one line per
// file: "width height format" (empty when identify cannot be run).
std::vector<std::string> IdentifyPictures(const std::vector<std::string>& paths);

}  // namespace testsupport
