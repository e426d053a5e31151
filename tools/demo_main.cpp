// The main job: runs the engine on an embedded default and prints what it did.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/session.h"
#include "host/host_ini.h"

int main(int argc, char** argv) {
  std::string dataDir = argc > 1 ? argv[1] : "";
  if (dataDir.empty()) {
    char tmpl[] = "/tmp/corvane-demo-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) {
      std::perror("mkdtemp");
      return 1;
    }
    dataDir = made;
  }
  host::setDataDir(dataDir);

  LSXLsiSession session;
  session.InitializeSettings();
  std::printf("data directory:      %s\n", host::dataDir().c_str());
  std::printf("product:             %s\n", session.ProductName);
  std::printf("generator:           %s\n", GeneratorName());
  std::printf("temporary directory: %s\n", TempDirectory().c_str());
  std::printf("engine version:      %.2f\n", session.Version);
  return 0;
}
