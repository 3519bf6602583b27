/*
 * Loads the shared inputs on first use and keeps them in function-local statics, so later calls
 * get the same bytes without reading again. CorpusDir settles the folder, Corpus reads its files,
 * Text16M builds on Corpus and TextPrefix on Text16M. An initialiser that throws leaves its static
 * unset, and the next call tries again.
 */
#include "data.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_data.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

std::string gCorpusDir;

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One byte outside the set rules out the whole file; 0x7F to 0x9F are outside. The cast matters
// where char is signed: 0xA9 would otherwise compare as -87.
bool IsText(const std::string &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\n' || u == '\r' || u == '\t' || (u >= 0x20 && u < 0x7F) || u >= 0xA0;
  });
}

// Removes the scratch directory when the program ends.
struct Scratch {
  std::string path;
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

// Has to come before the first use of Corpus or Text16M, which do not reload.
void SetCorpusDir(const std::string &dir) { gCorpusDir = dir; }

const std::string &CorpusDir() {
  if (gCorpusDir.empty()) {
    const char *env = std::getenv("ZQTX_CORPUS");
    gCorpusDir = env != nullptr && *env != '\0' ? env : ZQTX_CORPUS_DIR;
  }
  return gCorpusDir;
}

const std::vector<Sample> &Corpus() {
  static const std::vector<Sample> corpus = [] {
    std::vector<Sample> files;
    std::error_code error;
    // With an error code, a missing folder gives an empty loop instead of an exception, and the
    // check below reports it.
    for (const auto &entry : fs::directory_iterator(CorpusDir(), error)) {
      if (entry.is_regular_file()) {
        files.push_back({entry.path().filename().string(), ReadFile(entry.path())});
      }
    }
    if (files.empty()) throw std::runtime_error("no corpus files in " + CorpusDir());
    // Directory order is unspecified; sorting also fixes the order in which Text16M joins the
    // files.
    std::sort(files.begin(), files.end(),
              [](const Sample &a, const Sample &b) { return a.name < b.name; });
    return files;
  }();
  return corpus;
}

const std::string &Text16M() {
  static const std::string text = [] {
    constexpr std::size_t kSize = std::size_t{16} << 20;
    std::string joined;
    for (const Sample &s : Corpus()) {
      if (IsText(s.bytes)) joined += s.bytes;
    }
    // An empty `joined` would keep the loop below from ending. 6 MiB of text is appended as 6, 6
    // and 4 MiB.
    if (joined.empty()) throw std::runtime_error("no text files in the corpus");
    std::string out;
    out.reserve(kSize);
    while (out.size() < kSize) out.append(joined, 0, std::min(joined.size(), kSize - out.size()));
    return out;
  }();
  return text;
}

const std::string &Random16M() {
  static const std::string bytes = support::RandomBytes(std::size_t{16} << 20, 16);
  return bytes;
}

std::string TextPrefix(std::size_t n) { return Text16M().substr(0, n); }

const std::string &ScratchDir() {
  static Scratch scratch;
  if (scratch.path.empty()) {
#ifdef _WIN32
    // No mkdtemp: a name of the process's own in the system's temporary folder.
    const fs::path dir =
        fs::temp_directory_path() / ("zqtx-bench-" + std::to_string(GetCurrentProcessId()));
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw std::runtime_error("cannot make " + dir.string());
    scratch.path = dir.string();
#else
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "zqtx-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place. The path is stored only after success,
    // so a failed call can be repeated.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    scratch.path = pattern;
#endif
  }
  return scratch.path;
}

}  // namespace bench
