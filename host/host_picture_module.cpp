#include "host/host_picture_module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "host/host_log.h"

namespace {

// The directory of the library or program that holds this code, with its '/'.
std::string ownDirectory() {
  Dl_info info{};
  link_map* object = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<const void*>(&host::pictureModule), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) &&
      object && object->l_name && *object->l_name) {
    path = object->l_name;
  } else {
    // The program itself: the dynamic loader names it as it was started.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) path.assign(exe, static_cast<size_t>(n));
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const picturemodule_info* load() {
  // Never unloaded: ImageMagick keeps blocks from its set-up in its own
  // globals, lost if it went with an unloading host.
  constexpr int kMode = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  const std::string beside = ownDirectory() + CORVANE_PICTURE_MODULE;
  void* module = dlopen(beside.c_str(), kMode);
  if (!module) module = dlopen(CORVANE_PICTURE_MODULE, kMode);
  if (!module) {
    const char* why = dlerror();
    HostLogText("Pictures cannot be converted: %.300s", 0, why ? why : CORVANE_PICTURE_MODULE);
    return nullptr;
  }
  using Entry = const picturemodule_info* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(module, "CorvanePictureModule"));
  const picturemodule_info* calls = entry ? entry() : nullptr;
  if (!calls || calls->version != kPictureModuleVersion) {
    HostLogText("Pictures cannot be converted: %.300s is of another version", 0, beside.c_str());
    return nullptr;
  }
  return calls;
}

}  // namespace

namespace host {
const picturemodule_info* pictureModule() {
  static std::once_flag once;
  static const picturemodule_info* calls = nullptr;
  std::call_once(once, [] { calls = load(); });
  return calls;
}
}  // namespace host
