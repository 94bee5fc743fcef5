// Runs the built program: usage, refused command lines and their exit codes, and that
// none of them leaves a log file beside the program.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  bool log_written = false;
};

// A private copy of the program, so "beside the program" is a folder the test owns.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kemlin_main_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(KEMLIN_PROGRAM, dir_ / "kemlin");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Start(const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir_.string()) + " && ./kemlin";
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >out.txt 2>err.txt";
    Outcome run;
    int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.out = ReadAll(dir_ / "out.txt");
    run.err = ReadAll(dir_ / "err.txt");
    run.log_written = fs::exists(dir_ / "kemlin.log");
    return run;
  }

  fs::path dir_;
};

std::string Golden() {
  const char* source_dir = std::getenv("KEMLIN_SOURCE_DIR");
  return source_dir ? ReadAll(fs::path(source_dir) / "game/app/internal/testdata/usage_client.txt") : "";
}

TEST_F(ProgramTest, HelpPrintsTheProductsUsage) {
  const std::string client = Golden();
  ASSERT_FALSE(client.empty());
  std::string headless = client;
  headless.replace(headless.find("manifest client"), 15, "manifest headless");
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {{{"--help"}, client},
                        {{"--manifest=headless", "--help"}, headless},
                        {{"--help", "--manifest=headless", "--manifest=client"}, client}};
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.usage);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.log_written);
  }
}

TEST_F(ProgramTest, RefusedLinesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string long_argument(2000, 'y');
  const std::string long_message =
      ("'" + long_argument + "' is not an option (--name or --name=value; --help lists them)").substr(0, 1024);
  const Case cases[] = {
      {{"--manifest=nope", "--help"}, "unknown --manifest=nope (client, headless)"},
      {{"--help", "-x"}, "'-x' is not an option (--name or --name=value; --help lists them)"},
      {{"--manifest=headless", "--bogus"}, "unknown option --bogus for manifest headless (--help lists them)"},
      {{"--headless=1"}, "--headless takes no value"},
      {{"--gpu"}, "--gpu=auto|d3d12|vulkan|warp|null needs a value"},
      {{"--threads=257"}, "bad value: --threads=257 (--help lists the options)"},
      {{long_argument}, long_message},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.log_written);
  }
}

TEST_F(ProgramTest, AcceptedLineSaysTheHostIsMissing) {
  Outcome run = Start({"--manifest=headless", "--ticks=10", "--listen=7777"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("host is not built yet"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
