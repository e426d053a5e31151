// Every status the host or the engine answers has a text of its own from
// HostGetErrorText. The statuses are read from the sources' own constants,
// so a status added later without a text fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/status.h"
#include "host/host_api.h"

namespace {
namespace fs = std::filesystem;

std::string errorText(STATUS status) {
  char text[512];
  HostGetErrorText(0, status, text, sizeof text);
  return text;
}

// Every "constexpr STATUS NAME = VALUE;" of the library's headers, by name.
std::map<std::string, STATUS> declaredStatuses() {
  const fs::path root = fs::path(CORVANE_TEST_DATA).parent_path().parent_path();
  const std::regex declaration(R"(constexpr\s+STATUS\s+(\w+)\s*=\s*(\w+)\s*;)");
  std::map<std::string, STATUS> statuses;
  std::map<std::string, std::string> aliases;
  for (const char* folder : {"host", "core", "builders", "engine", "export", "htmlparse", "htmlimport", "mailhook"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it) {
        const std::string name = (*it)[1], value = (*it)[2];
        if (std::isdigit(static_cast<unsigned char>(value[0])))
          statuses[name] = static_cast<STATUS>(std::stoul(value, nullptr, 0));
        else
          aliases[name] = value;
      }
    }
  }
  for (const auto& [name, other] : aliases) {
    EXPECT_TRUE(statuses.count(other)) << name << " names " << other << ", which is no status";
    if (statuses.count(other)) statuses[name] = statuses[other];
  }
  return statuses;
}

TEST(StatusTextTest, EveryStatusHasAText) {
  const std::map<std::string, STATUS> statuses = declaredStatuses();
  // The read found the statuses of every layer.
  for (const char* name : {"ERR_ITEM_NOT_FOUND", "ERR_HOST_FILE_OPEN", "STS_TARGET_EXISTS", "STS_NO_SORT_KEYS",
                           "STS_QUERY_DONE", "STS_RENDERING_REFUSED", "STS_REMOTE_IMAGES_REFUSED", "ERR_EM_CONTINUE"})
    EXPECT_TRUE(statuses.count(name)) << name;
  for (const auto& [name, status] : statuses) {
    if (status == NOERROR) continue;
    const std::string text = errorText(status);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << name << " (" << status << "): " << text;
  }
}

// The texts of the statuses that once had none, and of 1028, which the
// engine answers for a bad argument and the host for a name not found.
TEST(StatusTextTest, TextsSayWhatHappened) {
  const struct {
    STATUS status;
    const char* words;
  } cases[] = {
      {STS_TARGET_EXISTS, "exist"},        {STS_NO_SORT_KEYS, "sort keys"},
      {STS_BAD_ARGUMENT, "Invalid argument"}, {ERR_NOT_FOUND, "not found"},
      {STS_QUERY_DONE, "changed nothing"}, {STS_RENDERING_REFUSED, "not to render"},
      // The flag bits above the status are not part of it.
      {static_cast<STATUS>(0x8000 | STS_NO_SORT_KEYS), "sort keys"},
  };
  for (const auto& c : cases) EXPECT_NE(errorText(c.status).find(c.words), std::string::npos) << c.status;
  EXPECT_EQ(errorText(0x2222), "Unknown error 8738");
}
}  // namespace
