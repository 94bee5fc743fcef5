#include "tools/update/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/update/text.h"

namespace kemlin::update {
namespace {

struct Parsed {
  ParseOutcome outcome;
  Opts opts;
  std::string err;
};

Parsed parse(const std::vector<std::string>& arguments) {
  Parsed parsed{ParseOutcome::ok, {}, {}};
  std::ostringstream err;
  parsed.outcome = parseFlags("pin", arguments, parsed.opts, err);
  parsed.err = err.str();
  return parsed;
}

TEST(UpdateFlags, PositionalsMixWithFlagsInAnyOrder) {
  const Parsed a = parse({"--root", "D", "0.1.500"});
  const Parsed b = parse({"0.1.500", "--root", "D"});
  for (const Parsed* p : {&a, &b}) {
    ASSERT_EQ(p->outcome, ParseOutcome::ok) << p->err;
    EXPECT_EQ(p->opts.root, "D");
    EXPECT_EQ(p->opts.args, std::vector<std::string>{"0.1.500"});
  }
}

TEST(UpdateFlags, OneOrTwoDashesEqualsOrNextArgument) {
  const Parsed p = parse({"-channel=beta", "x", "--data", "/d", "-wait-pid", "42", "y",
                          "--version=0.3", "-depot", "https://h/depot"});
  ASSERT_EQ(p.outcome, ParseOutcome::ok) << p.err;
  EXPECT_EQ(p.opts.channel, "beta");
  EXPECT_EQ(p.opts.data, "/d");
  EXPECT_EQ(p.opts.waitPid, 42);
  EXPECT_EQ(p.opts.version, "0.3");
  EXPECT_EQ(p.opts.depot, "https://h/depot");
  EXPECT_EQ(p.opts.args, (std::vector<std::string>{"x", "y"}));
}

TEST(UpdateFlags, DoubleDashPassesTheNextArgumentAsPositional) {
  const Parsed p = parse({"--", "--root", "--data", "/d"});
  ASSERT_EQ(p.outcome, ParseOutcome::ok) << p.err;
  EXPECT_EQ(p.opts.args, std::vector<std::string>{"--root"});
  EXPECT_EQ(p.opts.data, "/d");
}

TEST(UpdateFlags, HelpAndBadFlags) {
  const Parsed help = parse({"-h"});
  EXPECT_EQ(help.outcome, ParseOutcome::help);
  EXPECT_NE(help.err.find("Usage of pin:"), std::string::npos);
  EXPECT_NE(help.err.find("install directory (holds current, versions, tuf)"), std::string::npos);
  EXPECT_EQ(parse({"--help"}).outcome, ParseOutcome::help);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--nope"}, {"--root"}, {"--wait-pid", "abc"},
        {"--wait-pid=12x"}, {"---root", "x"}, {"-=x"}}) {
    const Parsed p = parse(bad);
    EXPECT_EQ(p.outcome, ParseOutcome::bad) << bad[0];
    EXPECT_NE(p.err.find("Usage of pin:"), std::string::npos);
  }
  EXPECT_NE(parse({"--nope"}).err.find("flag provided but not defined: -nope"), std::string::npos);
}

TEST(UpdateText, VersionAndChannelPatterns) {
  for (const char* good : {"0.1", "1.2.3", "0.1.10.4", "10.0"}) EXPECT_TRUE(isVersionName(good));
  for (const char* bad : {"", "1", "1.2.3.4.5", "1..2", ".1", "1.", "../1.2", "1.2/..",
                          "latest", "1.2 ", "-1.2"}) {
    EXPECT_FALSE(isVersionName(bad)) << bad;
  }
  for (const char* good : {"stable", "beta", "dev", "a", "0-x", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(isChannelName(good)) << good;
  }
  for (const char* bad : {"", "Beta", "-x", "a_b", "../x", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    EXPECT_FALSE(isChannelName(bad)) << bad;
  }
}

TEST(UpdateText, QuoteEscapesLikeAQuotedLiteral) {
  EXPECT_EQ(quote("0.2"), "\"0.2\"");
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
  EXPECT_EQ(quote("caf\u00e9\xff"), "\"caf\u00e9\\xff\"");
}

}  // namespace
}  // namespace kemlin::update
