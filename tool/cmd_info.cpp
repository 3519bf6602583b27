// info: what a host sees after loading the plug-in.
#include <cstdio>
#include <memory>
#include <sstream>

#include "commands.h"

namespace tool {
namespace {

// Holds the version as typed; ParseVersion turns it into a number when Info runs, so a bad value
// is reported by the command and not by the option parser.
struct InfoOptions {
  std::string hostVersion = "2023";
};

// Gives nullopt for "none", which is a choice and not an error, and throws ToolError for text that
// is no number. Info calls this before it makes the Session, so a mistyped version stops the
// command early.
std::optional<double> ParseVersion(const std::string &text) {
  if (text == "none") return std::nullopt;
  std::istringstream in(text);
  double value = 0;
  in >> value;
  std::string rest;
  // A second word means that something follows the number, so the text goes on to the stricter
  // test below. Blanks around a number pass, since the stream skips them.
  if (in.fail() || (in >> rest)) {
    // std::stod reads "nan" and "inf", which a stream does not.
    try {
      std::size_t used = 0;
      value = std::stod(text, &used);
      // stod stops at the first character it cannot use, so its count is compared with the whole
      // length: "5.9 beta" uses 3 of 8 characters and is refused. The throw lands in the catch
      // just below, which gives both failures one message.
      if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception &) {
      throw ToolError("--host-version: '" + text + "' is neither a number nor 'none'");
    }
  }
  return value;
}

std::string Join(const std::vector<std::string> &items) {
  std::string text;
  for (const std::string &item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The field case comes first because parameter is then the offset to show. A 64-bit offset has at
// most 20 digits, so the longest text is 66 characters and fits the buffer.
std::string Access(const host::PropertyRecord &p) {
  char text[96];
  if (p.fieldAccess()) {
    std::snprintf(text, sizeof text, "field at offset %llu, read and written by the host",
                  static_cast<unsigned long long>(p.parameter));
    return text;
  }
  if (p.getter != 0 && p.setter != 0) return "getter and setter";
  if (p.getter != 0) return "getter, read-only";
  if (p.setter != 0) return "setter, write-only";
  return "no accessor";
}

void Info(Context &context, const InfoOptions &options) {
  SessionOptions sessionOptions = context.sessionOptions();
  sessionOptions.hostVersion = ParseVersion(options.hostVersion);
  Session session(sessionOptions);
  // A reference into the session, which therefore has to live until the last line is printed.
  host::Host &h = session.host();
  // Record sizes are multiples of this: with an 8-byte Word, four words make 32 bytes and three
  // make 24.
  const std::size_t wordSize = sizeof(host::Word);

  std::printf("Plug-in:           %s\n", session.pluginPath().c_str());
  if (sessionOptions.hostVersion) {
    std::printf("Host version:      %g (reported by REALGetRBVersion)\n",
                *sessionOptions.hostVersion);
  } else {
    std::printf("Host version:      none (REALGetRBVersion hidden: the plug-in takes 0.0)\n");
  }
  if (h.registeredVersion() >= 0) {
    std::printf("Interface version: %d (RegisterPluginVersion)\n", h.registeredVersion());
  } else {
    std::printf("Interface version: never declared\n");
  }
  std::printf("Asked for on load: %s\n", Join(h.lookups()).c_str());
  for (const host::ClassRecord &c : h.classes()) {
    if (c.name != "GZipFileQTX") continue;
    // Version is read from an instance, so one is made just for this; it goes out of scope before
    // the session it uses.
    Object any(session, c.name);
    const std::optional<std::string> version = any.getString("Version");
    std::printf("zlib:              %s (the Version property)\n",
                version ? version->c_str() : "(nil)");
  }
#ifdef ZQTX_LIBRARIES
  std::printf("Libraries:         %s\n", ZQTX_LIBRARIES);  // as the build compiled them in
#endif

  std::printf("\nClasses, in registration order (%zu):\n", h.classes().size());
  for (const host::ClassRecord &c : h.classes()) {
    std::printf("\n%s%s%s\n", c.name.c_str(), c.superName.empty() ? "" : " inherits ",
                c.superName.c_str());
    std::printf("  class data:    %llu bytes, at offset %llu in each instance\n",
                static_cast<unsigned long long>(c.dataSize),
                static_cast<unsigned long long>(c.dataOffset));
    std::printf("  constructor:   %s; destructor: %s; flags: %llu\n",
                c.constructor != 0 ? "yes" : "none", c.destructor != 0 ? "yes" : "none",
                static_cast<unsigned long long>(c.flags));
    if (c.oldHostMethods) {
      std::printf("  method table:  %zu records of %zu bytes, the copy made for a host below 5.9\n",
                  c.methods.size(), 3 * wordSize);
    } else {
      std::printf("  method table:  %zu records of %zu bytes\n", c.methods.size(), 4 * wordSize);
    }
    std::printf("  methods:\n");
    for (const host::MethodRecord &m : c.methods) {
      std::printf("    %s\n", m.declarationText.c_str());
    }
    std::printf("  properties:\n");
    for (const host::PropertyRecord &p : c.properties) {
      std::printf("    %-14s %-8s %s\n", p.name.c_str(), p.type.c_str(), Access(p).c_str());
    }
  }

  std::printf("\nGlobal methods, in registration order (%zu):\n", h.globalMethods().size());
  for (const host::MethodRecord &m : h.globalMethods()) {
    std::printf("  %s\n", m.declarationText.c_str());
  }
}

}  // namespace

// The parser fills hostVersion after this function has returned, so the options live in a
// shared_ptr that the callback copies. context is held by reference and has to outlive app.
void AddInfoCommand(CLI::App &app, Context &context) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App *info = app.add_subcommand("info", "Show what a host sees after loading the plug-in");
  info->add_option(
          "--host-version", options->hostVersion,
          "The version the host reports (a number, or 'none' for a host without "
          "REALGetRBVersion); below 5.9 the plug-in hands over method records of three words "
          "instead of four")
      ->capture_default_str();
  info->callback([&context, options] { Info(context, *options); });
}

}  // namespace tool
