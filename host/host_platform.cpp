/*
 * Answers for the process itself (program path, process and thread ids, signal actions) and keeps
 * mutexes that several processes share. Such a mutex is a pthread mutex inside a small mapped
 * file; file locks decide which opener sets it up, and a table under its own lock turns a handle
 * into a descriptor and a mapping. Wait and release hold that table lock only for the look-up and
 * then work on the mapping, so a handle must not be closed while another thread still uses it.
 */
#include "host/host_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "host/host_ini.h"

namespace host {
namespace {
std::mutex exeLock;
std::string exeOverride;

constexpr uint32_t kMutexMagic = 0x78544d43;  // "CMTx"

// The bytes every process maps.
struct SharedMutex {
  // Written last in the set-up, so a file whose set-up broke off still lacks it and the next sole
  // opener starts over.
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

struct OpenMutex {
  // Kept open as long as the handle, because the file lock belongs to this one opening. A second
  // opening in the same process counts as another holder too.
  int fd;
  SharedMutex* shared;
};

struct MutexTable {
  std::mutex lock;
  std::unordered_map<DHANDLE, OpenMutex> open;
  DHANDLE next = 1;
};
MutexTable& mutexes() {
  static MutexTable t;
  return t;
}

// The name becomes part of a file name, so a slash or a leading dot is refused: "jobs-1" passes,
// "a/b" and ".jobs" do not.
bool validName(const char* name) {
  if (!name || !*name || std::strlen(name) > 64) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return name[0] != '.';
}

// The processes of one data directory share a file there; without a data
// directory the mutex lives in the system's shared memory.
int openBacking(const char* name) {
  std::string dir = host::dataDir();
  if (!dir.empty()) {
    std::string path = dir + "/." + name + ".mutex";
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  std::string shm = std::string("/") + name;
  return ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool initialise(SharedMutex* shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  // Process-shared lets separate mappings use it; robust reports a dead holder as EOWNERDEAD
  // instead of leaving the mutex locked for good; error-checking makes a second lock by the same
  // thread, or a release by another, fail.
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
            pthread_mutex_init(&shared->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (ok) shared->magic = kMutexMagic;
  return ok;
}
}  // namespace

void setExecutablePath(const std::string& path) {
  std::lock_guard<std::mutex> g(exeLock);
  exeOverride = path;
}

size_t openNamedMutexes() {
  std::lock_guard<std::mutex> g(mutexes().lock);
  return mutexes().open.size();
}
}  // namespace host

BOOL HostGetExecutablePath(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  std::string path;
  {
    std::lock_guard<std::mutex> g(host::exeLock);
    path = host::exeOverride;
  }
  if (path.empty()) {
    char real[4096];
    ssize_t n = ::readlink("/proc/self/exe", real, sizeof real - 1);
    if (n <= 0) return 0;
    path.assign(real, static_cast<size_t>(n));
  }
  if (path.size() >= size) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

STATUS HostNamedMutexOpen(const char* name, DHANDLE* handle, BOOL* existed) {
  if (handle) *handle = 0;
  if (existed) *existed = 0;
  if (!handle || !host::validName(name)) return ERR_HOST_BAD_ARG;
  int fd = host::openBacking(name);
  if (fd < 0) return ERR_HOST_MUTEX;
  // Every open handle holds a shared lock on the file: when an exclusive lock
  // can be had, no one else has the mutex open, and a new file is set up.
  bool others = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return ERR_HOST_MUTEX;
    }
    others = true;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0;
  bool fresh = ok && st.st_size == 0;
  // Growing the file fills it with zeros, so the magic cannot match below and the set-up runs.
  if (ok && fresh && !others) ok = ::ftruncate(fd, sizeof(host::SharedMutex)) == 0;
  void* map = MAP_FAILED;
  if (ok) {
    if (others) ok = ::flock(fd, LOCK_SH) == 0;  // waits until a new file is set up
    // Measured again, since the size may have been 0 before the wait; touching a mapping past the
    // file's end would raise SIGBUS.
    if (ok && ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(host::SharedMutex))
      map = ::mmap(nullptr, sizeof(host::SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  auto* shared = map == MAP_FAILED ? nullptr : static_cast<host::SharedMutex*>(map);
  if (shared && !others && shared->magic != host::kMutexMagic && !host::initialise(shared)) {
    ::munmap(map, sizeof(host::SharedMutex));
    shared = nullptr;
  }
  // Only now may waiting openers in: the exchange for a shared lock comes after the mutex is set
  // up.
  if (shared && !others) ok = ::flock(fd, LOCK_SH) == 0;
  if (!shared || !ok || shared->magic != host::kMutexMagic) {
    if (shared) ::munmap(shared, sizeof(host::SharedMutex));
    ::close(fd);
    return ERR_HOST_MUTEX;
  }
  auto& t = host::mutexes();
  std::lock_guard<std::mutex> g(t.lock);
  DHANDLE h = t.next++;
  if (t.next == 0) t.next = 1;
  t.open.emplace(h, host::OpenMutex{fd, shared});
  *handle = h;
  if (existed) *existed = others ? 1 : 0;
  return NOERROR;
}

HostWaitOutcome HostNamedMutexWait(DHANDLE handle, uint32_t milliseconds) {
  host::SharedMutex* shared = nullptr;
  {
    auto& t = host::mutexes();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.open.find(handle);
    if (it == t.open.end()) return HOST_WAIT_FAILED;
    shared = it->second.shared;
  }
  timespec deadline{};
  // pthread_mutex_timedlock wants an absolute time on this clock. With 1500 ms and 700,000,000 ns
  // on the clock, the sum is 1 s and 1,200,000,000 ns more, carried to 2 s and 200,000,000 ns;
  // both parts are below a second, so one carry is enough.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = pthread_mutex_timedlock(&shared->mutex, &deadline);
  switch (rc) {
    case 0:
      return HOST_WAIT_ACQUIRED;
    case ETIMEDOUT:
      return HOST_WAIT_TIMEOUT;
    case EOWNERDEAD:
      // The holder died; the mutex is ours and usable again once marked so.
      if (pthread_mutex_consistent(&shared->mutex) != 0) {
        pthread_mutex_unlock(&shared->mutex);
        return HOST_WAIT_FAILED;
      }
      return HOST_WAIT_ABANDONED;
    default:
      return HOST_WAIT_FAILED;
  }
}

STATUS HostNamedMutexRelease(DHANDLE handle) {
  host::SharedMutex* shared = nullptr;
  {
    auto& t = host::mutexes();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.open.find(handle);
    if (it == t.open.end()) return ERR_HOST_BAD_HANDLE;
    shared = it->second.shared;
  }
  // Only the thread that acquired the mutex can release it; for another the error check answers
  // ERR_HOST_MUTEX.
  return pthread_mutex_unlock(&shared->mutex) == 0 ? NOERROR : ERR_HOST_MUTEX;
}

STATUS HostNamedMutexClose(DHANDLE handle) {
  host::OpenMutex m{};
  {
    auto& t = host::mutexes();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.open.find(handle);
    if (it == t.open.end()) return ERR_HOST_BAD_HANDLE;
    m = it->second;
    t.open.erase(it);
  }
  ::munmap(m.shared, sizeof(host::SharedMutex));
  ::close(m.fd);  // drops the shared lock
  return NOERROR;
}

STATUS HostSignalInstall(int signal, HostSignalHandler handler) {
  if (!handler) return ERR_HOST_BAD_ARG;
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // System calls the signal interrupts are resumed where the platform allows it, rather than
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0 ? NOERROR : ERR_HOST_BAD_ARG;
}

STATUS HostSignalDefault(int signal) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0 ? NOERROR : ERR_HOST_BAD_ARG;
}

uint32_t HostProcessId() { return static_cast<uint32_t>(::getpid()); }
uint32_t HostThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }
