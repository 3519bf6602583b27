// gzip, gunzip, zcat: gzip files through GZipFileQTX, with the options and habits of
// gzip(1): FILE to FILE.gz and back, -c to standard output, standard input when no
// FILE is given, -1 to -9, -d, -t, -l, -v, -r, -k, -S, -N. The same code answers when
// the tool is run under the names gzip, gunzip and zcat (links to it), with gzip's
// default of removing the input.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands.h"
#include "gzip_members.h"
#include "output_pipe.h"

namespace tool {
namespace {

enum class Mode { Compress, Decompress, Test, List };

struct GzipOptions {
  std::string command;  // as the user named it, for the help line
  std::vector<std::string> files;
  int level = 6;
  std::string strategy = "default";
  std::string suffix = ".gz";
  bool toStdout = false;
  bool force = false;
  bool remove = false;
  bool keep = false;
  bool test = false;
  bool decompress = false;
  bool list = false;
  bool verbose = false;
  bool recursive = false;
  bool restoreName = false;   // -N
  bool gzipDefaults = false;  // run as gzip, gunzip or zcat: the input goes unless -k

  Mode mode() const {
    if (list) return Mode::List;
    if (test) return Mode::Test;
    return decompress ? Mode::Decompress : Mode::Compress;
  }
  // Whether a file compressed or decompressed beside its input takes its place.
  bool removes() const { return remove || (gzipDefaults && !keep); }
};

// A command line that cannot be run: one line, then where to find help; status 1.
struct UsageError : ToolError {
  using ToolError::ToolError;
};

// A file passed over for its name (a suffix it has, or lacks): a warning that -q
// silences together with its status, as gzip(1) does.
struct Passed : ToolError {
  explicit Passed(const std::string &message) : ToolError(message, kWarning) {}
};

// The suffixes gunzip takes, and what each becomes; compared without regard to case.
struct Suffix {
  const char *compressed;
  const char *plain;
};
constexpr Suffix kSuffixes[] = {{".gz", ""}, {".tgz", ".tar"}, {".taz", ".tar"}, {"-gz", ""},
                                {".z", ""},  {"-z", ""},       {"_z", ""}};

// The header GZipFileQTX writes: zlib's, with no name, comment or extra field.
constexpr std::uint64_t kPlainHeader = 10;
constexpr std::uint64_t kTrailer = 8;

bool EndsWithNoCase(const std::string &text, const std::string &suffix) {
  if (text.size() <= suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The suffix `file` ends with (the user's own first), or empty.
std::string KnownSuffix(const std::string &file, const GzipOptions &options, std::string *plain) {
  if (EndsWithNoCase(file, options.suffix)) {
    *plain = "";
    return file.substr(file.size() - options.suffix.size());
  }
  for (const Suffix &s : kSuffixes) {
    if (EndsWithNoCase(file, s.compressed)) {
      *plain = s.plain;
      return file.substr(file.size() - std::char_traits<char>::length(s.compressed));
    }
  }
  return {};
}

// The name without its gzip suffix, or empty when it has none.
std::string PlainName(const std::string &file, const GzipOptions &options) {
  std::string plain;
  const std::string suffix = KnownSuffix(file, options, &plain);
  if (suffix.empty()) return {};
  return file.substr(0, file.size() - suffix.size()) + plain;
}

// gzip's ratio: the share of the content saved by the deflate data alone (header and
// trailer left out), a sign or a blank, then at least four characters.
std::string Ratio(std::uint64_t content, double deflated) {
  const double ratio =
      content == 0 ? 0.0 : 100.0 * (static_cast<double>(content) - deflated) / content;
  char text[32];
  std::snprintf(text, sizeof text, "%c%4.1f%%", ratio < 0 ? '-' : ' ', std::fabs(ratio));
  return text;
}

double Deflated(std::uint64_t compressed, std::uint64_t header) {
  return static_cast<double>(compressed) - static_cast<double>(header + kTrailer);
}

// The -v line of a file that was compressed or decompressed.
void Verbose(const GzipOptions &options, const std::string &name, const std::string &ratio,
             const std::string &target, bool kept) {
  if (!options.verbose) return;
  if (name == "stdin") {
    std::fprintf(stderr, "%s\n", ratio.c_str());
  } else {
    std::fprintf(stderr, "%s:\t%s -- %s %s\n", name.c_str(), ratio.c_str(),
                 kept && target != "stdout" ? "created" : "replaced with", target.c_str());
  }
}

Tick ProgressTick(Progress &progress) {
  return [&progress](std::uint64_t n) { progress.add(n); };
}

void RefuseTerminalOutput(const GzipOptions &options) {
  if (!options.force && platform::IsTerminal(1)) {
    throw ToolError("compressed data not written to a terminal (use -f to force)");
  }
}

// A Source that counts what it hands over.
Source Counted(Input &in, std::uint64_t &count) {
  return [&in, &count](char *buffer, std::size_t size) {
    const std::size_t got = in.read(buffer, size);
    count += got;
    return got;
  };
}

struct Sizes {
  std::uint64_t content = 0, written = 0;
};

// Compresses `in` to standard output.
Sizes CompressToStdout(Context &context, Session &session, const GzipOptions &options, Input &in) {
  Output out("-", true);
  Progress progress(ProgressAllowed(context.quiet), "gzip " + in.name(), in.size());
  const std::string mode = GzipWriteMode(options.level, options.strategy);
  Sizes sizes;
  const Source counted = Counted(in, sizes.content);
  try {
    OutputPipe pipe(out);
    // A failure on the way out stops the reading at once.
    const Source checked = [&](char *buffer, std::size_t size) {
      pipe.check();
      return counted(buffer, size);
    };
    GzipWrite(session, pipe.openPath(), mode, checked, ProgressTick(progress));
    pipe.finish();
    sizes.written = pipe.copied();
  } catch (const DataError &e) {
    // The class failed writing (reading the input fails otherwise): the fault is
    // standard output's, and nothing after it can be written either.
    throw ToolError("stdout: " + std::string(e.what()), kFailure, true);
  }
  progress.finish();
  out.commit();
  return sizes;
}

void GzipOne(Context &context, Session &session, const GzipOptions &options,
             const std::string &file) {
  if (IsStdio(file) || options.toStdout) {
    RefuseTerminalOutput(options);
    Input in(file, {!IsStdio(file), options.force, true});
    const Sizes sizes = CompressToStdout(context, session, options, in);
    Verbose(options, in.name(), Ratio(sizes.content, Deflated(sizes.written, kPlainHeader)),
            "stdout", true);
    return;
  }
  Input in(file, {true, options.force});
  std::string plain;
  const std::string suffix = KnownSuffix(file, options, &plain);
  if (!suffix.empty()) {
    throw Passed(file + " already has " + suffix + " suffix -- unchanged");
  }
  Output out(file + options.suffix, options.force, Target::Derived);
  Progress progress(ProgressAllowed(context.quiet), "gzip " + file, in.size());
  std::uint64_t content = 0;
  // What fails in the class is the writing: the output is at fault.
  Named(out.name(), [&] {
    GzipWrite(session, out.openPath(), GzipWriteMode(options.level, options.strategy),
              Counted(in, content), ProgressTick(progress));
  });
  progress.finish();
  const std::uint64_t written = platform::Inspect(out.openPath()).size;
  out.commit(&in.info());
  if (options.removes()) RemoveInput(in, file);
  Verbose(options, file, Ratio(content, Deflated(written, kPlainHeader)), out.name(),
          !options.removes());
}

struct ReadResult {
  std::uint64_t content = 0;
  std::uint32_t crc = 0;
};

// Reads the gzip data of `in` into `out` (nothing with -t), then tells of bytes after
// the last member, as gzip(1) does.
ReadResult ReadGzip(Context &context, Session &session, Input &in, const Sink &out) {
  Progress progress(ProgressAllowed(context.quiet), "gunzip " + in.name(), std::nullopt);
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  const Sink checked = [&](const char *bytes, std::size_t size) {
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef *>(bytes), static_cast<uInt>(size)));
    length += size;
    if (out) out(bytes, size);
  };
  std::uint64_t trailing = 0;
  if (!in.openPath().empty() && in.isRegular()) {
    CheckGzipMagic(in);
    Named(in.name(), [&] { GzipRead(session, in.openPath(), checked, ProgressTick(progress)); });
    trailing = TrailingBytes(in, crc, length);
  } else {
    CheckedPipe pipe(in);
    std::string failure;
    try {
      GzipRead(session, pipe.openPath(), checked, ProgressTick(progress));
    } catch (const DataError &e) {
      failure = in.name() + ": " + e.what();
    }
    trailing = pipe.finish();  // "not in gzip format" comes before what zlib made of it
    if (!failure.empty()) throw ToolError(failure);
  }
  progress.finish();
  if (trailing > 0) {
    context.report(in.name() + ": decompression OK, trailing garbage ignored", kWarning);
  }
  return {length, crc};
}

// The first bytes of a regular file that the tool opened, for its header.
GzipHeader HeaderOf(Input &in) {
  std::string start(kHeaderBytes, '\0');
  const long long got = platform::ReadAt(in.descriptor(), 0, &start[0], start.size());
  start.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return ParseGzipHeader(start);
}

// The name a header stores, without any folder in it, or empty.
std::string StoredName(const GzipHeader &header) {
  const std::size_t slash = header.name.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? header.name : header.name.substr(slash + 1);
  return name == "." || name == ".." ? std::string() : name;
}

void GunzipOne(Context &context, Session &session, const GzipOptions &options,
               const std::string &file) {
  const bool test = options.mode() == Mode::Test;
  const bool toStdout = IsStdio(file) || options.toStdout;
  if (IsStdio(file) && !options.force && platform::IsTerminal(0)) {
    throw ToolError("compressed data not read from a terminal (use -f to force)");
  }
  std::string target;
  if (!toStdout && !test) {
    target = PlainName(file, options);
    if (target.empty()) throw Passed(file + ": unknown suffix -- ignored");
  }
  Input in(file, {!IsStdio(file), options.force, toStdout || test});
  const std::uint64_t compressed = in.size().value_or(0);
  const auto ratio = [&](std::uint64_t content) {
    return Ratio(content, Deflated(compressed, HeaderOf(in).length));
  };
  if (test) {
    ReadGzip(context, session, in, {});
    if (options.verbose) {
      std::fprintf(stderr, "%s%s\n", in.isStdin() ? "" : (file + ":\t").c_str(), " OK");
    }
    return;
  }
  if (toStdout) {
    Output out("-", true);
    const ReadResult read = ReadGzip(context, session, in, Writer(out));
    out.commit();
    if (!in.isStdin()) Verbose(options, file, ratio(read.content), "stdout", true);
    return;
  }
  platform::FileInfo attributes = in.info();
  if (options.restoreName && in.isRegular()) {
    const GzipHeader header = HeaderOf(in);
    if (!StoredName(header).empty()) {
      target = platform::Join(platform::Folder(file), StoredName(header));
    }
    if (header.mtime != 0) {
      attributes.mtimeSeconds = header.mtime;
      attributes.mtimeNanoseconds = 0;
    }
  }
  ReadResult read;
  {
    Output out(target, options.force, Target::Derived);
    read = ReadGzip(context, session, in, Writer(out));
    out.commit(&attributes);
  }
  const std::string saved = ratio(read.content);
  if (options.removes()) RemoveInput(in, file);
  Verbose(options, file, saved, target, !options.removes());
}

// -l: the sizes and ratio that the header and trailer tell, summed over the files.
struct Listing {
  bool headed = false;
  int files = 0;
  std::uint64_t compressed = 0, content = 0;
  double deflated = 0;
};

void ListLine(Context &context, const std::string &prefix, std::uint64_t compressed,
              std::uint64_t content, double deflated, const std::string &name) {
  char figures[64];
  std::snprintf(figures, sizeof figures, "%19llu %19llu ",
                static_cast<unsigned long long>(compressed),
                static_cast<unsigned long long>(content));
  WriteOut(context, prefix + figures + Ratio(content, deflated) + " " + name + "\n");
}

// -l reads the whole file through the class, as gzip(1) does: a damaged file is an
// error, and a file of several members is told from one by its last trailer.
void ListOne(Context &context, Session &session, const GzipOptions &options, Listing &listing,
             const std::string &file) {
  Input given(file, {!IsStdio(file), options.force, true});
  // Standard input and pipes are read once: their bytes are listed from a copy.
  std::unique_ptr<TempFile> copy;
  std::unique_ptr<Input> copied;
  if (!given.isRegular() || given.openPath().empty()) {
    copy = std::make_unique<TempFile>(platform::TempFolder());
    {
      Output out(copy->path(), true);
      Pump(Reader(given), Writer(out));
      out.commit();
    }
    copied = std::make_unique<Input>(copy->path());
  }
  Input &in = copied ? *copied : given;
  const std::string &name = given.name();
  const std::uint64_t size = in.size().value_or(0);
  std::string start(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderBytes)), '\0');
  char tail[kTrailer] = {};
  if (size < 2 || platform::ReadAt(in.descriptor(), 0, &start[0], start.size()) < 2 ||
      static_cast<unsigned char>(start[0]) != 0x1f ||
      static_cast<unsigned char>(start[1]) != 0x8b) {
    throw ToolError(name + ": not in gzip format");
  }
  const ReadResult read = Named(name, [&] { return ReadGzip(context, session, in, {}); });
  platform::ReadAt(in.descriptor(), size - kTrailer, tail, kTrailer);
  const GzipHeader header = ParseGzipHeader(start);
  if (!header.complete || size < header.length + kTrailer) {
    throw ToolError(name + ": unexpected end of file");
  }
  const auto word = [&](int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(tail[at + i]);
    return value;
  };
  const std::uint32_t crc = word(0), content = word(4);
  // As gzip(1) names standard input here.
  std::string plain = given.isStdin() ? "stdout" : PlainName(file, options);
  if (plain.empty()) plain = file;
  if (options.restoreName && !StoredName(header).empty()) plain = StoredName(header);
  // gzip(1) leaves out the header and trailer of a file of one member only.
  const bool one = crc == read.crc && content == static_cast<std::uint32_t>(read.content);
  const double deflated = one ? Deflated(size, header.length) : static_cast<double>(size);
  if (!listing.headed) {
    WriteOut(context, std::string(options.verbose ? "method  crc     date  time  " : "") +
                          "         compressed        uncompressed  ratio uncompressed_name\n");
    listing.headed = true;
  }
  std::string prefix;
  if (options.verbose) {
    const std::time_t when = header.mtime != 0
                                 ? static_cast<std::time_t>(header.mtime)
                                 : static_cast<std::time_t>(given.info().mtimeSeconds);
    char date[32] = "";
    if (const std::tm *local = std::localtime(&when)) {
      // "%b %e %H:%M", spelt out: Windows has no %e.
      char month[8] = "";
      std::strftime(month, sizeof month, "%b", local);
      std::snprintf(date, sizeof date, "%s %2d %02d:%02d", month, local->tm_mday, local->tm_hour,
                    local->tm_min);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%5s %08x %s ",
                  static_cast<unsigned char>(start.size() > 2 ? start[2] : 0) == 8 ? "defla" : "?",
                  static_cast<unsigned>(crc), date);
    prefix = text;
  }
  ListLine(context, prefix, size, content, deflated, plain);
  listing.compressed += size;
  listing.content += content;
  listing.deflated += deflated;
}

// Whether a file met in a folder walked with -r is one to handle: gzip(1) passes over
// the files that already have a suffix, gunzip over those that have none, in silence.
bool WalkTakes(const GzipOptions &options, const std::string &file) {
  const bool compressed = !PlainName(file, options).empty();
  return options.mode() == Mode::Compress ? !compressed : compressed;
}

struct Run {
  Context &context;
  Session &session;
  const GzipOptions &options;
  Listing listing;

  void one(const std::string &file) {
    // One file's failure does not stop the others, as with gzip(1); standard output
    // gone does.
    try {
      ++listing.files;
      switch (options.mode()) {
        case Mode::Compress:
          return GzipOne(context, session, options, file);
        case Mode::List:
          return ListOne(context, session, options, listing, file);
        default:
          return GunzipOne(context, session, options, file);
      }
    } catch (const Passed &e) {
      if (!context.quietWarnings) context.report(e.what(), e.status);
    } catch (const ToolError &e) {
      if (e.fatal) throw;
      context.report(e.what(), e.status);
    }
  }

  // -r: a folder's entries in name order; links are not followed, into folders or
  // out of them: each is handled as if it had been named.
  void walk(const std::string &folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end;
         it.increment(error)) {
      names.push_back(it->path().filename().u8string());
    }
    if (error) {
      context.report(folder + ": " + error.message());
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const std::string path = platform::Join(folder, name);
      const platform::FileInfo info = platform::Inspect(path);
      if (info.kind == platform::Kind::Directory) {
        walk(path);
      } else if (WalkTakes(options, path)) {
        one(path);
      }
    }
  }

  void all() {
    std::vector<std::string> files = options.files;
    if (files.empty()) files.push_back("-");
    for (const std::string &file : files) {
      if (options.recursive && !IsStdio(file) &&
          platform::Inspect(file).kind == platform::Kind::Directory) {
        walk(file);
      } else {
        one(file);
      }
    }
    if (options.mode() == Mode::List && listing.headed && listing.files > 1) {
      ListLine(context, options.verbose ? std::string(28, ' ') : std::string(), listing.compressed,
               listing.content, listing.deflated, "(totals)");
    }
  }
};

// ---- the command line, as gzip(1) reads it -----------------------------------------

enum class Action { Run, Help, Version, License };

int ParseLevel(const std::string &text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
  throw UsageError("--level: Value " + text + " not in range 0 to 9");
}

// Reads the options wherever they stand among the files, short ones combined
// (-9kv, -dcf) and the last level given winning; "--" ends them.
Action Parse(const std::vector<std::string> &args, GzipOptions &o, Context &context) {
  Action action = Action::Run;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg[1] == '-') {
      std::string name = arg.substr(2), value;
      const std::size_t equals = name.find('=');
      const bool given = equals != std::string::npos;
      if (given) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      const auto argument = [&]() -> std::string {
        if (given) return value;
        if (i + 1 >= args.size()) throw UsageError("option '--" + name + "' requires an argument");
        return args[++i];
      };
      struct Flag {
        const char *name;
        bool *flag;
      };
      const Flag flags[] = {{"stdout", &o.toStdout},
                            {"to-stdout", &o.toStdout},
                            {"decompress", &o.decompress},
                            {"uncompress", &o.decompress},
                            {"force", &o.force},
                            {"keep", &o.keep},
                            {"list", &o.list},
                            {"name", &o.restoreName},
                            {"quiet", &context.quiet},
                            {"recursive", &o.recursive},
                            {"test", &o.test},
                            {"verbose", &o.verbose},
                            {"rm", &o.remove}};
      bool known = false;
      for (const Flag &f : flags) {
        if (name != f.name) continue;
        if (given) throw UsageError("option '--" + name + "' doesn't allow an argument");
        *f.flag = true;
        known = true;
      }
      if (known) continue;
      if (name == "no-name") continue;  // what the class does anyway: no name, no time
      if (name == "fast" || name == "best") {
        o.level = name == "fast" ? 1 : 9;
      } else if (name == "help") {
        action = Action::Help;
      } else if (name == "version") {
        action = Action::Version;
      } else if (name == "license") {
        action = Action::License;
      } else if (name == "suffix") {
        o.suffix = argument();
      } else if (name == "level") {
        o.level = ParseLevel(argument());
      } else if (name == "strategy") {
        o.strategy = argument();
        static const char *const kStrategies[] = {"default", "filtered", "huffman", "rle", "fixed"};
        if (std::find(std::begin(kStrategies), std::end(kStrategies), o.strategy) ==
            std::end(kStrategies)) {
          throw UsageError("--strategy: " + o.strategy +
                           " is not one of default, filtered, huffman, rle, fixed");
        }
      } else if (name == "plugin") {
        context.pluginPath = argument();
        if (platform::Inspect(context.pluginPath).target != platform::Kind::Regular) {
          throw UsageError("--plugin: File does not exist: " + context.pluginPath);
        }
      } else if (name == "rsyncable" || name == "synchronous") {
        throw UsageError("option '--" + name + "' is not offered (see docs/cli.md)");
      } else {
        throw UsageError("unrecognized option '" + arg + "'");
      }
      continue;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      if (c >= '1' && c <= '9') {
        o.level = c - '0';
        continue;
      }
      switch (c) {
        case 'c':
          o.toStdout = true;
          break;
        case 'd':
          o.decompress = true;
          break;
        case 'f':
          o.force = true;
          break;
        case 'h':
          action = Action::Help;
          break;
        case 'k':
          o.keep = true;
          break;
        case 'l':
          o.list = true;
          break;
        case 'L':
          action = Action::License;
          break;
        case 'n':
          break;
        case 'N':
          o.restoreName = true;
          break;
        case 'q':
          context.quiet = context.quietWarnings = true;
          break;
        case 'r':
          o.recursive = true;
          break;
        case 't':
          o.test = true;
          break;
        case 'v':
          o.verbose = true;
          break;
        case 'V':
          action = Action::Version;
          break;
        case 'S':
          if (j + 1 < arg.size()) {
            o.suffix = arg.substr(j + 1);
          } else if (i + 1 < args.size()) {
            o.suffix = args[++i];
          } else {
            throw UsageError("option requires an argument -- 'S'");
          }
          j = arg.size();
          break;
        default:
          throw UsageError(std::string("invalid option -- '") + c + "'");
      }
    }
  }
  if (context.quiet) context.quietWarnings = true;
  if (o.keep && o.remove) throw UsageError("-k (keep) and --rm (remove) cannot be used together");
  if (o.suffix.empty() || o.suffix.find_first_of("/\\") != std::string::npos) {
    throw UsageError("invalid suffix '" + o.suffix + "'");
  }
  return action;
}

std::string Help(const GzipOptions &o) {
  std::string text = "Usage: " + o.command +
                     " [OPTION]... [FILE]...\n"
                     "Compress or decompress FILEs through the zlibqtx plug-in's GZipFileQTX";
  text +=
      o.gzipDefaults ? " (by default, in place).\n\n" : " (the FILEs are kept unless --rm).\n\n";
  text +=
      "  -c, --stdout      write on standard output, keep the files unchanged\n"
      "  -d, --decompress  decompress\n"
      "  -f, --force       replace existing outputs; read links, devices and pipes; write to a "
      "terminal\n"
      "  -h, --help        give this help\n"
      "  -k, --keep        keep (don't delete) input files\n"
      "      --rm          remove each input once its output is complete\n"
      "  -l, --list        list the sizes and ratio of compressed files\n"
      "  -L, --license     display the licence\n"
      "  -n, --no-name     store no name and time (always: the class stores neither)\n"
      "  -N, --name        restore the name and time that a gzip header stores\n"
      "  -q, --quiet       suppress all warnings and the progress line\n"
      "  -r, --recursive   operate recursively on directories\n"
      "  -S, --suffix=SUF  use suffix SUF on compressed files\n"
      "  -t, --test        test compressed file integrity\n"
      "  -v, --verbose     verbose mode\n"
      "  -V, --version     the tool's, the plug-in's and zlib's versions\n"
      "  -1, --fast        compress faster\n"
      "  -9, --best        compress better\n"
      "      --level=N     level N, 0 (stored) to 9\n"
      "      --strategy=S  zlib's strategy: default, filtered, huffman, rle, fixed\n"
      "      --plugin=PATH load this build of the plug-in instead\n"
      "\n"
      "With no FILE, or when FILE is -, read standard input.\n";
  return text;
}

const char kLicense[] =
    "zlibqtx " ZQTX_VERSION
    "\n"
    "This software is provided 'as-is', without any express or implied warranty. It is\n"
    "under the zlib licence: anyone may use it for any purpose, including commercial\n"
    "applications, and alter it and redistribute it freely, provided that the origin is\n"
    "not misrepresented, altered versions are marked as such, and this notice stays with\n"
    "any source distribution. The plug-in contains zlib (zlib licence) and libdeflate\n"
    "(MIT licence); see the notices shipped with it.\n";

}  // namespace

int RunGzip(Context &context, const std::string &command, bool gzipDefaults,
            const std::vector<std::string> &args) {
  GzipOptions options;
  options.command = gzipDefaults ? command : "zlibqtx " + command;
  options.gzipDefaults = gzipDefaults;
  options.decompress = command != "gzip";
  options.toStdout = command == "zcat";
  try {
    switch (Parse(args, options, context)) {
      case Action::Help:
        WriteOut(context, Help(options));
        return FinishOutput(context);
      case Action::Version:
        WriteOut(context, Versions(context) + "\n");
        return FinishOutput(context);
      case Action::License:
        WriteOut(context, kLicense);
        return FinishOutput(context);
      case Action::Run:
        break;
    }
    Session session(context.sessionOptions());
    Run{context, session, options, {}}.all();
  } catch (const UsageError &e) {
    std::fprintf(stderr, "zlibqtx: %s\nTry '%s --help' for more information.\n", e.what(),
                 options.command.c_str());
    return kFailure;
  } catch (const ToolError &e) {
    context.report(e.what(), e.status);
  }
  return FinishOutput(context);
}

void AddGzipCommands(CLI::App &app) {
  // The commands read their own options, as gzip(1) does (RunGzip); these entries
  // only list them in the help.
  for (const char *name : {"gzip", "gunzip", "zcat"}) {
    const std::string what = std::string(name) == "gzip"
                                 ? "Compress FILE to FILE.gz through GZipFileQTX, as gzip(1) does"
                             : std::string(name) == "gunzip"
                                 ? "Decompress FILE.gz to FILE through GZipFileQTX"
                                 : "Decompress to standard output, as gunzip -c";
    app.add_subcommand(name, what + " ('zlibqtx " + name + " --help')")->allow_extras();
  }
}

}  // namespace tool
