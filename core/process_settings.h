// The process's settings made by session start-up: its temporary and spill
// directories and the generator text. Inside the library only; an embedding
// program never calls these.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

// Process-wide settings made by session start-up. Each start-up publishes a
// new snapshot and never changes one already published, so that a reader
// holding one is safe while another thread starts a session.
struct ProcessSettings {
  std::string tempDirectory;  // always ending in '/'
};
// The settings in force; null before the first start-up.
std::shared_ptr<const ProcessSettings> CurrentSettings();
// The temporary directory of the current settings; before start-up the
// environment's (TEMP, TMP, else /tmp/). Always ends in '/'.
std::string TempDirectory();
std::string EnvironmentTempDirectory();
uint16_t TempDirectoryLength();
// A directory of this process for the spill files of its conversions, made
// once in the temporary directory (unique name, mode 0700) and kept while it
// stays ours, so that a conversion makes and removes no directory of its
// own. Files in it need names unique within the process. It goes at exit
// when empty (a spill file kept for a failed attach stays). Empty when it
// cannot be made.
std::string SpillDirectory();
// The generator text; it never changes once set, so the pointer stays good.
const char* GeneratorName();
