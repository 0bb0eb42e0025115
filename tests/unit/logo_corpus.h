// The logo corpus of tests/wine/logos (files made by ImageMagick, Pillow and
// netpbm; see tools/make-logo-corpus) and what a test needs to judge a print
// of one: the picture Pillow read from it (a PBM file), and a decoder that
// turns the job's bytes into the paper's dots. Standard library only, so the
// unit and the Wine tests share it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace logos {

using Bytes = std::vector<uint8_t>;

inline const std::string kCorpus = std::string(TARVIK_SOURCE_DIR) + "/tests/wine/logos/";

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Dots by row, top row first; true is black (a dot).
struct Picture {
  size_t width = 0;
  std::vector<std::vector<bool>> rows;
  bool At(size_t x, size_t y) const { return y < rows.size() && x < rows[y].size() && rows[y][x]; }
};

// A binary PBM (P4): rows of ceil(width / 8) bytes, the high bit leftmost, 1 black.
inline bool ReadPbm(const std::string& path, Picture* picture) {
  const Bytes b = ReadAll(path);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < b.size()) {
      if (b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
      } else if (isspace(b[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += char(b[at++]);
      }
    }
    return t;
  };
  if (token() != "P4") return false;
  const size_t width = std::stoul(token()), height = std::stoul(token());
  ++at;  // the one white-space byte before the data
  const size_t stride = (width + 7) / 8;
  if (b.size() < at + height * stride) return false;
  picture->width = width;
  picture->rows.assign(height, std::vector<bool>(width));
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      picture->rows[y][x] = (b[at + y * stride + x / 8] >> (7 - x % 8)) & 1;
  return true;
}

// The paper: what a printer makes of the job's bytes. Each ESC * 33 line is
// 24 dots tall; the bands of a logo touch. Anything else than the commands a
// logo is made of is an error.
inline bool Decode(const Bytes& s, Picture* paper, std::string* error) {
  size_t at = 0;
  while (at < s.size()) {
    const size_t left = s.size() - at;
    if (s[at] == 0x0A) {
      ++at;
    } else if (left >= 3 && s[at] == 0x1B && s[at + 1] == 0x61 && s[at + 2] >= 0x30 &&
               s[at + 2] <= 0x32) {
      at += 3;  // ESC a n: alignment moves the image, not its dots
    } else if (left >= 3 && s[at] == 0x1B && s[at + 1] == 0x33) {
      at += 3;
    } else if (left >= 2 && s[at] == 0x1B && s[at + 1] == 0x32) {
      at += 2;
    } else if (left >= 5 && s[at] == 0x1B && s[at + 1] == 0x2A && s[at + 2] == 0x21) {
      const size_t columns = s[at + 3] + 256 * size_t(s[at + 4]);
      at += 5;
      if (s.size() - at < 3 * columns) {
        *error = "bit image cut short";
        return false;
      }
      const size_t top = paper->rows.size();
      paper->rows.resize(top + 24, std::vector<bool>(columns));
      paper->width = std::max(paper->width, columns);
      for (size_t c = 0; c < columns; ++c)
        for (size_t dot = 0; dot < 24; ++dot)
          paper->rows[top + dot][c] = (s[at + 3 * c + dot / 8] >> (7 - dot % 8)) & 1;
      at += 3 * columns;
    } else {
      *error = "unexpected byte " + std::to_string(s[at]) + " at " + std::to_string(at);
      return false;
    }
  }
  return true;
}

struct Entry {
  std::string file, verdict, how;
};

inline std::vector<Entry> Corpus() {
  std::vector<Entry> entries;
  std::ifstream in(kCorpus + "corpus.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Entry e;
    words >> e.file >> e.verdict;
    std::getline(words, e.how);
    entries.push_back(e);
  }
  return entries;
}

// A whole check of one printed entry: the paper must hold the picture's dots
// and nothing else, as many bands tall and 32-dot groups wide as it needs.
// Empty when it does; otherwise what is wrong.
inline std::string CompareWithPicture(const Bytes& stream, const std::string& file) {
  Picture shown;
  if (!ReadPbm(kCorpus + file.substr(0, file.size() - 4) + ".pbm", &shown))
    return "no picture for " + file;
  Picture paper;
  std::string error;
  if (!Decode(stream, &paper, &error)) return error;
  const size_t bands = (shown.rows.size() + 23) / 24;
  if (paper.rows.size() != bands * 24)
    return "paper " + std::to_string(paper.rows.size()) + " dots tall";
  if (paper.width != (shown.width + 31) / 32 * 32)
    return "paper " + std::to_string(paper.width) + " dots wide";
  size_t wrong = 0;
  std::string first;
  for (size_t y = 0; y < paper.rows.size(); ++y)
    for (size_t x = 0; x < paper.width; ++x)
      if (paper.At(x, y) != shown.At(x, y) && wrong++ == 0)
        first = "x " + std::to_string(x) + " y " + std::to_string(y) + ": paper " +
                (paper.At(x, y) ? "dot" : "blank");
  if (wrong) return std::to_string(wrong) + " dots differ from the picture; first at " + first;
  return "";
}

// Bytes of the job of a picture `width` x `height` in standard rows, with an
// alignment command: 14 bytes of framing and 3 a column per band (final bands
// of 9 to 16 rows 5 fewer).
inline size_t JobSize(size_t width, size_t height) {
  const size_t bands = (height + 23) / 24, columns = (width + 31) / 32 * 32;
  const size_t finalRows = height % 24;
  return bands * (14 + 3 * columns) - (finalRows >= 9 && finalRows <= 16 ? 5 : 0);
}

}  // namespace logos
