// The data every benchmark runs on, loaded once, so that a plug-in row and the zlib
// row it is compared with see the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Sample {
  std::string name;  // file name, or a description for made-up data
  std::string bytes;
};

// The corpus directory: --corpus=DIR, else $ZQTX_CORPUS, else the one next to the
// source tree.
void SetCorpusDir(const std::string &dir);
const std::string &CorpusDir();

// The corpus files, in name order. Throws std::runtime_error when none is found.
const std::vector<Sample> &Corpus();

// 16 MiB of text: the corpus's text files joined and repeated.
const std::string &Text16M();

// 16 MiB of incompressible bytes (a fixed pseudo-random sequence): deflate stores
// them, so inflating them is copying plus the checksum.
const std::string &Random16M();

// The first n bytes of the text (n up to 16 MiB).
std::string TextPrefix(std::size_t n);

// A directory for the benchmark's gzip files, removed at exit.
const std::string &ScratchDir();

}  // namespace bench
