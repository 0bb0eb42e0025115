// What a person types on the panel for its sale stays one quoted argument of
// the call it was typed for, as tarvikctl reads the script.
#include <gtest/gtest.h>

#include <string>

#include "ctl_parse.h"
#include "panel_typed_text.h"

namespace {

using tarvik::sim::QuotedForScript;
using tarvik::sim::TypedTextProblem;

// Each sample is quoted, set into a script line and parsed back; it must return byte for byte as
// the first argument.
TEST(panelTypedText, WhatIsTypedReachesTheCallAsTyped) {
  std::string everyByte;
  // Zero is left out because it ends the parsed argument; an int counter can reach 256 and stop
  // the loop.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  for (const std::string& typed :
       {std::string("Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC"), std::string("a\" 0 => 240"),
        std::string("\\x41\\"), std::string("x\" 0\nCutPaper 1 ;"), std::string("=> 255"), std::string("{qr}{weight}"),
        std::string(""), everyByte}) {
    SCOPED_TRACE(testing::PrintToString(typed));
    const tarvikctl::Command cmd =
        tarvikctl::Parse("PrintTextUtf8 \"" + QuotedForScript(typed) + "\" 0 => 240");
    EXPECT_EQ(cmd.kind, tarvikctl::Command::kCall);
    EXPECT_EQ(cmd.target, "PrintTextUtf8");
    ASSERT_EQ(cmd.args.size(), 2u);
    // The argument's data includes its closing zero, so the empty sample yields one byte.
    EXPECT_EQ(std::string(cmd.args[0].data.begin(), cmd.args[0].data.end()), typed + '\0');
    EXPECT_TRUE(cmd.hasExpect);
    // Were the sample "=> 255" read as script, this would not be 240.
    EXPECT_EQ(cmd.expect, 240u);
  }
}

// An empty result means accepted; the limit is inclusive, so 120 passes and 121 does not.
TEST(panelTypedText, LongTextAndControlCharactersAreRefused) {
  // The literal is split before the e, which would otherwise extend the hex escape.
  EXPECT_EQ(TypedTextProblem("Gr\xC3\xBC\xC3\x9F" "e", 120), "");
  EXPECT_EQ(TypedTextProblem(std::string(120, 'x'), 120), "");
  EXPECT_NE(TypedTextProblem(std::string(121, 'x'), 120), "");
  for (const char* bad : {"a\nb", "a\rb", "\t", "\x1B@", "\x7F"})
    EXPECT_NE(TypedTextProblem(bad, 120), "") << testing::PrintToString(std::string(bad));
}

}  // namespace
