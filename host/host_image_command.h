// ImageMagick's command-line program, run as a child process: the picture
// filters hand it the pictures they cannot store as they are. A decoder
// fault or a stall in it costs the one picture, never the host process.
#pragma once
#include <string>
#include <vector>

#include "host/host_types.h"

constexpr STATUS ERR_HOST_NO_IMAGEMAGICK = 0x1404;    // no ImageMagick command on PATH
constexpr STATUS ERR_HOST_IMAGE_COMMAND = 0x1405;     // the command failed or ran too long

namespace host {

// The program found on PATH: "magick" (ImageMagick 7) before "convert"
// (ImageMagick 6); empty when neither is there.
std::string imageMagickProgram();

// Runs the program with these arguments (never through a shell: each is
// one argument as it stands), with no input and its output discarded, its
// temporary files in workDirectory. ERR_HOST_NO_IMAGEMAGICK when there is no
// program, ERR_HOST_IMAGE_COMMAND when it fails or runs past the time limit
// (it is then killed).
STATUS runImageMagick(const std::vector<std::string>& arguments, const std::string& workDirectory);

// The time one run may take (seconds); tests shorten it.
void setImageCommandTimeLimit(unsigned seconds);

}  // namespace host
