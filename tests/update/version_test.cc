/*
 * Checks the parsing and ordering of semantic versions that decide whether an offered version is
 * newer: parsed versions go to compare_versions, whose sign tells older, equal or newer, and
 * malformed texts must not parse at all.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* offered;
  bool newer_than_0_1_0;
};

TEST(SemanticVersion, WhatCountsAsNewerThanTheRunningVersion) {
  const auto running = *parse_semantic_version("0.1.0");
  // 0.1.0-rc.2 comes before 0.1.0 and build metadata does not count, so neither is newer.
  const Case cases[] = {
      {"0.1.0", false}, {"v0.1.0", false}, {"0.1.0+build.7", false}, {"0.1.0-rc.2", false},
      {"0.0.9", false}, {"0.1.1", true},   {"v0.2.0", true},         {"0.2.0-beta.1", true},
      {"1.0.0", true},  {"0.10.0", true},  {"0.1.1-alpha", true},
  };
  for (const Case& c : cases) {
    auto offered = parse_semantic_version(c.offered);
    ASSERT_TRUE(offered) << c.offered;
    EXPECT_EQ(compare_versions(*offered, running) > 0, c.newer_than_0_1_0) << c.offered;
  }
}

TEST(SemanticVersion, PreReleasesSortByTheirIdentifiers) {
  // Neighbours are compared in pairs. beta.2 before beta.11 needs numbers compared as numbers, and
  // alpha.1 before alpha.beta puts numbers below words.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(compare_versions(*parse_semantic_version(ascending[i]), *parse_semantic_version(ascending[i + 1])), 0)
        << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(compare_versions(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")), 0);
}

TEST(SemanticVersion, TextsThatAreNotVersions) {
  for (const char* text : {"", "2.0", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3-be ta",
                           "vv1.2.3", " 1.2.3", "1.2.-3"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace velmora
