// The objects the host owns: strings, memory blocks, folder items and instances.
#include <algorithm>
#include <cstring>
#include <utility>

#include "dispatch.h"
#include "state.h"

namespace host {

// The state the host functions answer from. It is set when a State is built and again by create()
// and destroy() before they enter the plug-in, and is null once the active host has gone.
Host::State *gActive = nullptr;

namespace {
// Number of live State objects, and so of hosts that exist at once.
int gHosts = 0;
}  // namespace

Host::State::State(Host &h) : owner(h) {
  // Checked before the count goes up: a constructor that throws gets no destructor call, so
  // counting first would leave gHosts one too high for good. Only the later host needs
  // `alongside`; the first may lack it.
  if (gHosts > 0 && !HostAccess::options(h).alongside) throw HostError("another Host exists");
  ++gHosts;
  gActive = this;
}

Host::State::~State() {
  --gHosts;
  // With several hosts loaded another one may be active, and it must stay so when this one ends.
  if (gActive == this) gActive = nullptr;
}

// Uses the pointer purely as a key, so any value may be passed; null means this host holds no such
// string. The result stays owned by the map and is valid until the string is erased.
Host::State::StringObject *Host::State::FindString(void *record) {
  auto it = strings.find(record);
  return it == strings.end() ? nullptr : it->second.get();
}

void *Host::State::NewString(const void *bytes, std::size_t size, std::uint32_t encoding,
                             bool tagged) {
  auto object = std::make_unique<StringObject>();
  // One byte before the text and a closing zero after it: "abc" takes 5 bytes (0, a, b, c, 0) with
  // length word 3. The buffer word points at the leading byte, which is why Host::text reads from
  // buffer + 1.
  object->buffer.reset(new char[size + 2]);
  object->buffer[0] = 0;
  if (size > 0) std::memcpy(object->buffer.get() + 1, bytes, size);
  object->buffer[size + 1] = 0;
  object->size = size;
  object->encoding = encoding;
  object->tagged = tagged;
  object->words[0] = 1;  // the host's own words: a reference count and a spare
  object->words[abi::kStringBuffer] = reinterpret_cast<Word>(object->buffer.get());
  object->words[2] = 0;
  object->words[abi::kStringLength] = static_cast<Word>(size);
  // The object's own address is both its handle and its map key. It is taken before the move,
  // which changes the owner but not the address.
  void *record = object.get();
  strings.emplace(record, std::move(object));
  return record;
}

const Host::State::InstanceObject &Host::State::FindInstance(const Instance &instance) const {
  auto it = instances.find(instance.address);
  // Also the answer to a second destroy() of the same Instance: the first one set its address to
  // null, which is never a key.
  if (it == instances.end()) throw HostError("not a live instance");
  return it->second;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

namespace {

// A string, memory block or folder item argument: its kind and the host's reference.
Value Reference(Value::Kind kind, void *ref) {
  Value v;
  v.kind = kind;
  v.ref = ref;
  return v;
}

}  // namespace

// A nil String still gives Kind::String, with a null ref, so it stays a string argument and
// differs from Value::Nil().
Value Value::Of(String s) { return Reference(Kind::String, s.record); }
Value Value::Of(MemoryBlock b) { return Reference(Kind::MemoryBlock, b.ref); }
Value Value::Of(FolderItem f) { return Reference(Kind::FolderItem, f.ref); }

// ---------------------------------------------------------------------------
// Strings.

String Host::makeString(const std::string &bytes, std::uint32_t encoding) {
  return String{state_->NewString(bytes.data(), bytes.size(), encoding, true)};
}

std::string Host::text(String s) const {
  if (s.nil()) return "";
  State::StringObject *object = state_->FindString(s.record);
  if (object == nullptr) throw HostError("not a string of this host");
  // Built from the stored size, not up to the first zero, so zero bytes inside the text survive.
  return std::string(object->buffer.get() + 1, object->size);
}

std::uint32_t Host::encoding(String s) const {
  State::StringObject *object = s.nil() ? nullptr : state_->FindString(s.record);
  if (object == nullptr) throw HostError("no encoding: nil or unknown string");
  return object->encoding;
}

bool Host::tagged(String s) const {
  State::StringObject *object = s.nil() ? nullptr : state_->FindString(s.record);
  return object != nullptr && object->tagged;
}

int Host::liveStrings() const { return static_cast<int>(state_->strings.size()); }

void Host::release(String s) {
  if (s.nil()) return;
  State::StringObject *object = state_->FindString(s.record);
  // A locked path belongs to the plug-in until it unlocks it.
  if (object == nullptr || object->path) return;
  state_->strings.erase(s.record);
}

String Host::asString(const Value &v) const {
  // Two forms of nil end up as a nil String: a value of Kind::Nil here, and a string value with a
  // null ref at the end.
  if (v.kind == Value::Kind::Nil) return String{};
  if (v.kind != Value::Kind::String) throw HostError("not a string value");
  if (v.ref != nullptr && state_->FindString(v.ref) == nullptr) {
    throw HostError("not a string of this host");
  }
  return String{v.ref};
}

ScopedString::ScopedString(Host &h, const std::string &bytes)
    : host_(&h), s_(h.makeString(bytes)) {}

ScopedString::ScopedString(Host &h, const Value &result) : host_(&h), s_(h.asString(result)) {}

// The source is left with a nil string, so its destructor releases nothing and the string has one
// owner.
ScopedString::ScopedString(ScopedString &&other) noexcept
    : host_(other.host_), s_(std::exchange(other.s_, String{})) {}

ScopedString &ScopedString::operator=(ScopedString &&other) noexcept {
  // Without this test a move onto itself would release the string it is meant to keep.
  if (this != &other) {
    reset();
    host_ = other.host_;
    s_ = std::exchange(other.s_, String{});
  }
  return *this;
}

std::optional<std::string> ScopedString::text() const {
  if (s_.nil()) return std::nullopt;
  return host_->text(s_);
}

void ScopedString::reset() {
  // The member is made nil before the release, so a second reset() passes nil, which release()
  // ignores. A default-made ScopedString has no host and skips this.
  if (host_ != nullptr) host_->release(std::exchange(s_, String{}));
}

// ---------------------------------------------------------------------------
// Folder items and memory blocks.

FolderItem Host::makeFolderItem(const std::string &path) {
  auto object = std::make_unique<State::FolderObject>();
  object->path = path;
  void *ref = object.get();
  state_->folders.emplace(ref, std::move(object));
  return FolderItem{ref};
}

MemoryBlock Host::makeMemoryBlock(const std::string &bytes) {
  // memoryBlockGetSize answers in 32 signed bits, so a larger block could not report its size.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw HostError("block too large");
  auto object = std::make_unique<State::BlockObject>();
  // An empty block gets one byte, so it still has an address of its own, unlike one from
  // makeNullMemoryBlock.
  object->bytes.reset(new unsigned char[bytes.size() == 0 ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(object->bytes.get(), bytes.data(), bytes.size());
  object->size = static_cast<std::int32_t>(bytes.size());
  void *ref = object.get();
  state_->blocks.emplace(ref, std::move(object));
  return MemoryBlock{ref};
}

void Host::release(MemoryBlock b) { state_->blocks.erase(b.ref); }

MemoryBlock Host::makeNullMemoryBlock(std::int32_t size) {
  auto object = std::make_unique<State::BlockObject>();
  object->size = size;
  object->nullAddress = true;
  void *ref = object.get();
  state_->blocks.emplace(ref, std::move(object));
  return MemoryBlock{ref};
}

std::string Host::memoryBytes(MemoryBlock b) const {
  auto it = state_->blocks.find(b.ref);
  if (it == state_->blocks.end()) throw HostError("not a memory block of this host");
  if (it->second->nullAddress) return "";
  return std::string(reinterpret_cast<const char *>(it->second->bytes.get()),
                     static_cast<std::size_t>(it->second->size));
}

// ---------------------------------------------------------------------------
// Instances.

Instance Host::create(const std::string &className) {
  // Set before the constructor runs, since host functions it calls answer from gActive.
  gActive = state_.get();
  const ClassRecord &record = classRecord(className);
  // With data offset 40 and data size 12 this is 52 bytes: the first 40 are filled with 0xA5, the
  // last 12 with zeros.
  const std::size_t total = static_cast<std::size_t>(record.dataOffset + record.dataSize);
  std::unique_ptr<unsigned char[]> memory(new unsigned char[total == 0 ? 1 : total]);
  // The host's own part of the object is not zero: a member that ignores the
  // class-data offset reads garbage, not a convenient zero.
  std::memset(memory.get(), 0xA5, static_cast<std::size_t>(record.dataOffset));
  std::memset(memory.get() + record.dataOffset, 0, static_cast<std::size_t>(record.dataSize));
  Instance instance;
  instance.address = memory.get();
  instance.className = record.name;
  // Entered before the constructor runs, so the instance is already owned by the host during that
  // call. Moving the unique_ptr leaves the memory, and so the address, where it was.
  state_->instances.emplace(instance.address, State::InstanceObject{std::move(memory), &record});
  state_->creationOrder.push_back(instance.address);
  if (record.constructor != 0) {
    const Word self = dispatch::FromAddress(instance.address);
    CallPlugin(*state_, record.constructor, dispatch::Result::Nothing, &self, 1, stackSkew_);
  }
  return instance;
}

void Host::destroy(Instance &instance) {
  gActive = state_.get();
  // Refers to the class's record, not to the instance's map entry. An instance that isn't live
  // throws here, before anything has changed.
  const ClassRecord &record = *state_->FindInstance(instance).record;
  if (record.destructor != 0) {
    const Word self = dispatch::FromAddress(instance.address);
    // Calls dispatch directly because CallPlugin would throw a kept failure at once and skip the
    // removal below.
    dispatch::Call(record.destructor, dispatch::Result::Nothing, &self, 1, stackSkew_);
    if (options_.destructorRuns != nullptr) ++*options_.destructorRuns;
  }
  auto &order = state_->creationOrder;
  order.erase(std::remove(order.begin(), order.end(), instance.address), order.end());
  state_->instances.erase(instance.address);
  // Clears the caller's handle only; other copies of the Instance keep the old address.
  instance.address = nullptr;
  // Once the instance is gone, so that a failure leaves nothing half-destroyed.
  ReportFailure(*state_);
}

int Host::liveInstances() const { return static_cast<int>(state_->instances.size()); }

unsigned char *Host::classData(const Instance &instance) {
  const State::InstanceObject &object = state_->FindInstance(instance);
  // Points into the instance's own memory, past the host's part, so it is valid only until
  // destroy().
  return object.memory.get() + object.record->dataOffset;
}

}  // namespace host
