// Fuzzes the simulated printer's renderer: the input is what a host sent.
// The same bytes also go through the listing the panel offers to download.
// Whatever it is, the paper stays inside its bounds, the records stay capped
// and consistent with the paper, and a roll cut in two at its first cut
// renders as the two receipts the printer simulator makes of it.
#include <cstring>
#include <string>
#include <vector>

#include "escpos_decode.h"
#include "escpos_render.h"
#include "fuzz_require.h"

namespace {

void CheckBounds(const sim::RenderResult& r, size_t size) {
  FUZZ_REQUIRE(r.width == sim::kPaperWidth, "paper %d dots wide", r.width);
  FUZZ_REQUIRE(r.height >= 0 && r.height <= sim::kMaxPaperHeight, "paper %d dots long", r.height);
  FUZZ_REQUIRE(r.pixels.size() == static_cast<size_t>(r.height) * sim::kPaperWidth,
               "%zu pixels for %d rows", r.pixels.size(), r.height);
  FUZZ_REQUIRE(r.log.size() <= sim::kMaxLogLines + 1, "log of %zu lines", r.log.size());
  FUZZ_REQUIRE(r.text.size() <= sim::kMaxTextLines, "%zu text lines", r.text.size());
  FUZZ_REQUIRE(r.cutEnds.size() == static_cast<size_t>(r.cuts), "%zu cut offsets for %d cuts",
               r.cutEnds.size(), r.cuts);
  for (size_t i = 0; i < r.cutEnds.size(); ++i)
    FUZZ_REQUIRE(r.cutEnds[i] <= size && (i == 0 || r.cutEnds[i] > r.cutEnds[i - 1]),
                 "cut offset %zu", r.cutEnds[i]);
  for (const sim::PlacedGlyph& g : r.glyphs)
    FUZZ_REQUIRE(
        g.x >= 0 && g.x < sim::kPaperWidth && g.y >= 0 && g.y + g.height <= r.height && g.width > 0,
        "glyph cell at %d,%d of %dx%d on %d rows", g.x, g.y, g.width, g.height, r.height);
  for (const sim::PlacedImage& im : r.images)
    FUZZ_REQUIRE(im.x >= 0 && im.width > 0 && im.x + im.width <= sim::kPaperWidth && im.y >= 0 &&
                     im.y + im.height <= r.height,
                 "image at %d,%d of %dx%d on %d rows", im.x, im.y, im.width, im.height, r.height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::RenderReceipt(reinterpret_cast<const uint8_t*>("A\n"),
                     2);  // loads the font once, before the first input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past its end is seen.
  const std::vector<uint8_t> bytes(data, data + size);
  const sim::RenderResult roll = sim::RenderReceipt(bytes.data(), bytes.size());
  CheckBounds(roll, size);

  // The listing a page offers: one line at least per 64 bytes of text, and
  // none past its cap.
  const std::string listed = sim::DecodeEscPos(bytes.data(), bytes.size(), 100);
  size_t lines = 0;
  for (char c : listed) lines += c == '\n';
  FUZZ_REQUIRE(lines <= 101 && (size == 0) == listed.empty(), "%zu lines listed for %zu bytes",
               lines, size);

  // The simulator's own notes (bytes lost) anywhere among the commands, one
  // past the end too: the paper keeps its bounds and shows each one.
  if (size > 0 && roll.height <= 8192) {
    const std::vector<sim::PaperNote> notes = {{data[0] % (size + 1), "lost: 1 bytes, paper out"},
                                               {size, "lost: 2 bytes, cover open"}};
    const sim::RenderResult noted = sim::RenderReceipt(bytes.data(), bytes.size(), {}, notes);
    CheckBounds(noted, size);
    size_t shown = 0;  // the input may print the same words, never fewer
    for (const std::string& line : noted.text)
      shown += line == "[" + notes[0].text + "]" || line == "[" + notes[1].text + "]";
    FUZZ_REQUIRE(shown >= 2 || noted.text.size() == sim::kMaxTextLines,
                 "%zu of 2 notes in the text", shown);
  }

  // Past the length limit the pieces would not add up; long papers are also
  // where the time goes, so the split is checked on the shorter ones.
  if (roll.cutEnds.empty() || roll.height > 8192) return 0;
  const size_t cut = roll.cutEnds.front();
  const sim::RenderResult first = sim::RenderReceipt(bytes.data(), cut);
  const sim::RenderResult rest = sim::RenderReceipt(bytes.data() + cut, size - cut, first.endModes);
  CheckBounds(first, cut);
  CheckBounds(rest, size - cut);
  FUZZ_REQUIRE(first.height + rest.height == roll.height, "receipts of %d + %d rows, roll of %d",
               first.height, rest.height, roll.height);
  FUZZ_REQUIRE(std::memcmp(first.pixels.data(), roll.pixels.data(), first.pixels.size()) == 0,
               "the first receipt differs from the roll's start");
  FUZZ_REQUIRE(rest.pixels.empty() ||
                   std::memcmp(rest.pixels.data(), roll.pixels.data() + first.pixels.size(),
                               rest.pixels.size()) == 0,
               "the rest differs from the roll after the cut");
  FUZZ_REQUIRE(first.cuts == 1 && first.cuts + rest.cuts == roll.cuts, "cuts %d + %d of %d",
               first.cuts, rest.cuts, roll.cuts);
  return 0;
}
