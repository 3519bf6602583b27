/*
 * Carries calls, properties and strings between the tool and a loaded plug-in host. Session owns
 * the host, while an Object keeps a reference to its Session and reaches the host through it, so
 * every Object must go before its Session does. Argument strings gather in the Session until
 * collect() drops them, which therefore belongs after the calls that use them. String results pass
 * through take() and become ordinary std::string values.
 */
#include "session.h"

namespace tool {

Session::Session(const SessionOptions &options)
    : pluginPath_(options.pluginPath.empty() ? host::Host::DefaultPluginPath()
                                             : options.pluginPath) {
  host::Options hostOptions;
  hostOptions.version = options.hostVersion;
  // One host for the whole run: no need for a private copy of the binary.
  hostOptions.freshCopy = false;
  try {
    host_ = std::make_unique<host::Host>(pluginPath_, hostOptions);
  } catch (const host::HostError &e) {
    // Names the path actually tried, which may be the default one.
    throw ToolError("cannot load the plug-in " + pluginPath_ + ": " + e.what());
  }
}

host::Value Session::str(const char *bytes, std::size_t size) {
  // Stored rather than local, since a ScopedString ending here would give the string back before
  // the call could use it.
  arguments_.emplace_back(*host_, std::string(bytes, size));
  return arguments_.back().value();
}

std::optional<std::string> Session::take(const host::Value &result) {
  // The temporary lives until the text has been fetched, then gives the string back, so a result
  // must be taken only once.
  return host::ScopedString(*host_, result).text();
}

void Session::collect() { arguments_.clear(); }

host::MemoryBlock Session::block(const std::string &bytes) { return host_->makeMemoryBlock(bytes); }

void Session::release(host::MemoryBlock block) { host_->release(block); }

host::Value Session::call(const std::string &method, const std::vector<host::Value> &args) {
  return host_->call(method, args);
}

Object::Object(Session &session, const std::string &className)
    : session_(session), instance_(session.host().create(className)) {}

Object::~Object() { session_.host().destroy(instance_); }

host::Value Object::call(const std::string &method, const std::vector<host::Value> &args) {
  return session_.host().call(instance_, method, args);
}

std::int32_t Object::callInt(const std::string &method, const std::vector<host::Value> &args) {
  // Reads the integer member without checking the value's type; the caller must know that the
  // method returns one.
  return call(method, args).integer;
}

bool Object::callBool(const std::string &method, const std::vector<host::Value> &args) {
  return call(method, args).boolean;
}

std::optional<std::string> Object::callString(const std::string &method,
                                              const std::vector<host::Value> &args) {
  return session_.take(call(method, args));
}

std::int32_t Object::getInt(const std::string &property) {
  return session_.host().get(instance_, property).integer;
}

bool Object::getBool(const std::string &property) {
  return session_.host().get(instance_, property).boolean;
}

std::optional<std::string> Object::getString(const std::string &property) {
  return session_.take(session_.host().get(instance_, property));
}

void Object::setInt(const std::string &property, std::int32_t value) {
  session_.host().set(instance_, property, host::Value(value));
}

}  // namespace tool
