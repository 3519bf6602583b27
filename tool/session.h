// The tool's one connection to the plug-in: a stand-in host that has loaded the
// binary, and small helpers that make member calls read like a host program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "host.h"

namespace tool {

struct SessionOptions {
  std::string pluginPath;  // empty: the plug-in built with the project
  // The version the host reports; nullopt: a host without REALGetRBVersion.
  std::optional<double> hostVersion = 2023.0;
};

class Session {
 public:
  // Loads the plug-in; throws ToolError when it can't be loaded.
  explicit Session(const SessionOptions &options);
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  host::Host &host() { return *host_; }
  const std::string &pluginPath() const { return pluginPath_; }

  // A host string argument holding the bytes. Strings made here are released by
  // release() or at the next collect(); results are taken with take().
  host::Value str(const char *bytes, std::size_t size);
  host::Value str(const std::string &bytes) { return str(bytes.data(), bytes.size()); }
  // The bytes of a string result (nullopt for nil), handing the string back to the host.
  std::optional<std::string> take(const host::Value &result);
  // Hands back to the host every argument string made since the last collect().
  void collect();

  // A host memory block holding the bytes, and its release.
  host::MemoryBlock block(const std::string &bytes);
  void release(host::MemoryBlock block);

  // A global method call.
  host::Value call(const std::string &method, const std::vector<host::Value> &args = {});

 private:
  std::string pluginPath_;
  std::unique_ptr<host::Host> host_;
  std::vector<host::ScopedString> arguments_;  // argument strings not yet handed back
};

// An instance of one of the plug-in's classes, destroyed (and so closed) when it goes.
class Object {
 public:
  Object(Session &session, const std::string &className);
  ~Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  host::Value call(const std::string &method, const std::vector<host::Value> &args = {});
  std::int32_t callInt(const std::string &method, const std::vector<host::Value> &args = {});
  bool callBool(const std::string &method, const std::vector<host::Value> &args = {});
  // A string result's bytes, or nullopt for nil.
  std::optional<std::string> callString(const std::string &method,
                                        const std::vector<host::Value> &args = {});
  std::int32_t getInt(const std::string &property);
  bool getBool(const std::string &property);
  std::optional<std::string> getString(const std::string &property);
  void setInt(const std::string &property, std::int32_t value);

 private:
  Session &session_;
  host::Instance instance_;
};

}  // namespace tool
