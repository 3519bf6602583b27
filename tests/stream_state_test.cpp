// The streaming classes' states and Error codes: fresh instances, the input limits,
// levels, finishing into a full output buffer, restarting, Close, and the fields that
// the host reads and writes itself.
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "stream_driver.h"
#include "zlib_reference.h"

namespace {

using namespace streamtest;

// The joined output is a complete zlib stream of `data`.
::testing::AssertionResult StreamOf(const std::string &compressed, const std::string &data) {
  // The size of the expected data goes to Uncompress along with the stream. Its result code is
  // checked first, so a stream that does not decode reports zlib's code and not a mismatch of
  // bytes.
  std::string back;
  const int result = support::zlib::Uncompress(compressed, data.size(), &back);
  if (result != Z_OK) return ::testing::AssertionFailure() << "uncompress gave " << result;
  return SameBytes(back, data);
}

// Runs the same steps on a compressor or a decompressor. The helpers tell the two apart by
// className, so a test can loop over kClasses with one body.
class StreamStateTest : public StreamTest {
 protected:
  // InitZip of either class.
  void Init(const host::Instance &z, int level = 6) {
    // The compressor's InitZip is called with a level and the decompressor's with no argument, so
    // `level` has no effect when `z` is a decompressor.
    if (z.className == kCompressor) {
      Call(z, "InitZip", {level});
    } else {
      Call(z, "InitZip");
    }
  }
  // An instance with no input, no output, zero totals and no message; the
  // compressor's CRC is `crc`.
  void ExpectEmpty(const host::Instance &z, std::int32_t crc) {
    // OutputSize is read before Output, because fetching the output empties the buffer and would
    // make a later size check pass whatever had been waiting.
    EXPECT_EQ(Error(z), Z_OK);
    EXPECT_EQ(Int(z, "InputAvail"), 0);
    EXPECT_EQ(Int(z, "OutputSize"), 0);
    EXPECT_FALSE(Output(z).has_value());
    EXPECT_EQ(Prop(z, "TotalInput"), 0);
    EXPECT_EQ(Prop(z, "TotalOutput"), 0);
    EXPECT_FALSE(Message(z).has_value());
    if (z.className == kCompressor) {
      // The expected CRC is a parameter because it differs by state: 0 on an instance that has had
      // no InitZip, and 1 after InitZip, which is the Adler-32 of no bytes.
      EXPECT_EQ(Prop(z, "CRC"), crc);
    }
  }
};

const char *const kClasses[] = {kCompressor, kDecompressor};

TEST_F(StreamStateTest, RegistersTheMembersInTheirOrder) {
  for (const support::registered::Class *c :
       {&support::registered::Compressor(), &support::registered::Decompressor()}) {
    const host::ClassRecord &record = host().classRecord(c->name);
    support::ExpectRegisteredAs(record, *c);
    // ASSERT and not EXPECT, since the next check reads methods[0], which an empty list does not
    // have.
    ASSERT_FALSE(record.methods.empty());
    EXPECT_EQ(record.destructor, record.methods[0].function) << "the destructor is Close";
  }
  // The compressor is registered first and the decompressor third.
  ASSERT_EQ(host().classes().size(), 3u);
  // Only the first and third places are pinned; the class at index 1 belongs to neither of the two
  // under test.
  EXPECT_EQ(host().classes()[0].name, kCompressor);
  EXPECT_EQ(host().classes()[2].name, kDecompressor);
  // One class data for both: the shared members read it the same way.
  const host::ClassRecord &z = host().classRecord(kCompressor);
  const host::ClassRecord &u = host().classRecord(kDecompressor);
  EXPECT_EQ(z.dataSize, u.dataSize);
  EXPECT_EQ(z.constructor, u.constructor);
  EXPECT_EQ(z.destructor, u.destructor);
  // The first three properties must have equal parameters in both classes, because one set of
  // accessors serves both. A field added to one class's data ahead of them would break this.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(z.properties[i].parameter, u.properties[i].parameter);
  }
  // Pointer size changes the layout, so the absolute numbers are checked only in a build with
  // 4-byte pointers. Other builds check just that the two classes agree.
  if (sizeof(void *) == 4) {
    EXPECT_EQ(z.dataSize, 68u);
    EXPECT_EQ(z.properties[0].parameter, 12u);
    EXPECT_EQ(z.properties[1].parameter, 24u);
    EXPECT_EQ(z.properties[2].parameter, 0u);
  }
}

TEST_F(StreamStateTest, FreshInstanceHasAnEmptyBufferAndNoStream) {
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    host::Instance z = Make(className);
    ExpectEmpty(z, 0);  // nothing computed yet
    // Without a stream both members must answer Z_STREAM_ERROR themselves and not fail in some
    // other way. ExpectEmpty ran first because it expects Error to be still Z_OK.
    for (const char *member : {"ProcessZip", "EndZip"}) {
      Call(z, member);
      EXPECT_EQ(Error(z), Z_STREAM_ERROR) << member << " before InitZip";
    }
    host().destroy(z);
  }
}

// The rows run in order on one instance, and inputAvail is what remains after each. The full
// buffer leaves 65536, three refused calls keep that number, one byte replaces it with 1, and the
// last refusal keeps the 1. Moving a row changes the numbers expected of the rows after it.
TEST_F(StreamStateTest, SetInputTakesOneToAFullBufferOfBytes) {
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    host::Instance z = Make(className);
    Init(z);
    struct Case {
      const char *what;
      bool nil;
      std::size_t size;
      bool accepted;
      std::int32_t inputAvail;  // afterwards
    };
    const Case cases[] = {
        {"a full buffer", false, kInputSize, true, 65536},
        {"one byte more", false, kInputSize + 1, false, 65536},  // keeps the waiting input
        {"nil", true, 0, false, 65536},
        {"empty", false, 0, false, 65536},
        {"one byte", false, 1, true, 1},
        {"far too much", false, 3 * kInputSize, false, 1},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // A nil string needs its own call, because the SetInput helper takes a std::string, which
      // can be empty but not nil. Both must be refused.
      const bool r = c.nil ? host().call(z, "SetInput", {host::Value::Of(host::String{})}).boolean
                           : SetInput(z, std::string(c.size, 'a'));
      EXPECT_EQ(r, c.accepted);
      EXPECT_EQ(Int(z, "InputAvail"), c.inputAvail);
      EXPECT_EQ(Error(z), Z_OK) << "SetInput leaves Error alone";
    }
    host().destroy(z);
  }
}

TEST_F(StreamStateTest, RightAfterInitZipNothingIsWaiting) {
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    host::Instance z = Make(className);
    // Input given before InitZip is dropped by it.
    ASSERT_TRUE(SetInput(z, "given before InitZip"));
    EXPECT_EQ(Int(z, "InputAvail"), 20);
    Init(z);
    ExpectEmpty(z, 1);  // Adler-32's start value, after InitZip
    host().destroy(z);
  }
}

// If SetInput appended, the compressor would count 39 bytes and not 6, and the output would begin
// with the first text.
TEST_F(StreamStateTest, SecondSetInputReplacesTheFirst) {
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  ASSERT_TRUE(SetInput(z, "the first piece, never compressed"));
  ASSERT_TRUE(SetInput(z, "second"));
  EXPECT_EQ(Int(z, "InputAvail"), 6);
  Call(z, "ProcessZip");
  Call(z, "EndZip");
  EXPECT_EQ(Error(z), Z_OK);
  EXPECT_TRUE(StreamOf(Drain(z), "second"));
  EXPECT_EQ(Prop(z, "TotalInput"), 6);
  host().destroy(z);

  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  // Had this text been read, ProcessZip would have stopped with Z_DATA_ERROR. Reaching
  // Z_STREAM_END shows that none of it got to zlib.
  ASSERT_TRUE(SetInput(u, "not zlib data at all"));
  ASSERT_TRUE(SetInput(u, Compress("second", 6)));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_STREAM_END);
  EXPECT_EQ(Drain(u), "second");
  host().destroy(u);
}

// Levels -1 to 9 are accepted. The rows sit on both edges of that range and at the ends of int,
// where careless arithmetic on the level would overflow.
TEST_F(StreamStateTest, InitZipLevels) {
  struct Case {
    int level;
    std::int32_t error;
  };
  const Case cases[] = {{-1, Z_OK},
                        {0, Z_OK},
                        {1, Z_OK},
                        {9, Z_OK},
                        {10, Z_STREAM_ERROR},
                        {-2, Z_STREAM_ERROR},
                        {INT_MAX, Z_STREAM_ERROR},
                        {INT_MIN, Z_STREAM_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    host::Instance z = Make(kCompressor);
    Call(z, "InitZip", {c.level});
    EXPECT_EQ(Error(z), c.error);
    // SetInput works even when InitZip refused the level, so the two calls below have input
    // waiting and still must answer Z_STREAM_ERROR for lack of a stream. One expected code per row
    // therefore serves all three members.
    ASSERT_TRUE(SetInput(z, "some bytes to compress"));
    Call(z, "ProcessZip");
    EXPECT_EQ(Error(z), c.error) << "ProcessZip";
    Call(z, "EndZip");
    EXPECT_EQ(Error(z), c.error) << "EndZip";
    if (c.error == Z_OK) {
      EXPECT_TRUE(StreamOf(Drain(z), "some bytes to compress"));
    } else {
      EXPECT_FALSE(Output(z).has_value());
    }
    host().destroy(z);
  }
}

// Z_BUF_ERROR only says that a call could make no progress. It is not fatal, so the caller may
// give more input and carry on with the same stream.
TEST_F(StreamStateTest, ProcessZipWithNothingToDoIsABufferErrorAndTheStreamGoesOn) {
  const std::string data = support::MixedBytes(150000, 31);
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  std::string out;
  // 150000 bytes make three pieces of 50000, each below the input limit and each consumed whole by
  // a single ProcessZip.
  for (std::size_t at = 0; at < data.size(); at += 50000) {
    ASSERT_TRUE(SetInput(z, data.substr(at, 50000)));
    Call(z, "ProcessZip");
    EXPECT_EQ(Error(z), Z_OK);
    EXPECT_EQ(Int(z, "InputAvail"), 0);
    // Called before Drain on purpose: output from the first call may still be waiting, and the
    // failed call must neither lose nor alter it.
    Call(z, "ProcessZip");
    EXPECT_EQ(Error(z), Z_BUF_ERROR) << "all input was consumed before";
    out += Drain(z);
  }
  Call(z, "EndZip");
  EXPECT_EQ(Error(z), Z_OK);
  out += Drain(z);
  EXPECT_TRUE(StreamOf(out, data));
  host().destroy(z);

  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_BUF_ERROR) << "no input waiting";
  // The instance that has just reported Z_BUF_ERROR must still manage a whole run, with no need to
  // make another one.
  const Inflated r = Decompress(u, out);
  EXPECT_TRUE(SameBytes(r.data, data));
  EXPECT_TRUE(r.reachedEnd);
  host().destroy(u);
}

// Level 0 writes about as many bytes as it reads, so two pieces fill the output
// buffer to a size the test can choose before EndZip.
struct FinishCase {
  const char *what;
  // Follows a first piece of exactly kInputSize bytes, so the total input is kInputSize plus this.
  std::size_t secondPiece;
  std::int32_t minWaiting, maxWaiting;  // OutputSize before EndZip
  // Also picks the path through the test: Z_BUF_ERROR means that the buffer must be drained before
  // EndZip can finish.
  std::int32_t firstEndZip;
};

TEST_F(StreamStateTest, EndZipNeverDropsBytesThatHadNoRoom) {
  const FinishCase cases[] = {
      {"room to spare", 60000, 0, kOutputSize - 100, Z_OK},
      // Room for part of the end of the stream only: the finishing call fills the
      // buffer and returns Z_OK; ending there would cut the stream short.
      {"nearly full", 65520, kOutputSize - 8, kOutputSize - 1, Z_BUF_ERROR},
      {"completely full", 65536, kOutputSize, kOutputSize, Z_BUF_ERROR},
  };
  for (const FinishCase &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = support::RandomBytes(kInputSize + c.secondPiece, 41);
    host::Instance z = Make(kCompressor);
    Call(z, "InitZip", {0});
    // Two rounds: the first takes kInputSize bytes and the second the rest, as substr stops at the
    // end of the data. Nothing is drained in between, so the output of both pieces piles up in the
    // buffer.
    for (std::size_t at = 0; at < data.size(); at += kInputSize) {
      ASSERT_TRUE(SetInput(z, data.substr(at, kInputSize)));
      Call(z, "ProcessZip");
      ASSERT_EQ(Error(z), Z_OK);
      ASSERT_EQ(Int(z, "InputAvail"), 0);
    }
    const std::int32_t waiting = Int(z, "OutputSize");
    // These limits check the setup and not EndZip. The fill level depends on how zlib splits
    // stored blocks, and a failure here means that secondPiece no longer produces the case named
    // in the row.
    ASSERT_GE(waiting, c.minWaiting) << "zlib lays out stored blocks differently";
    ASSERT_LE(waiting, c.maxWaiting) << "zlib lays out stored blocks differently";

    Call(z, "EndZip");
    EXPECT_EQ(Error(z), c.firstEndZip);
    std::string out;
    if (c.firstEndZip == Z_BUF_ERROR) {
      // The stream is still open and finishing: no new compression, and without
      // room another EndZip can do nothing either.
      EXPECT_EQ(Int(z, "OutputSize"), kOutputSize);
      // Nothing was drained since the last call, so this one has no room either. Only after the
      // Drain below does the third EndZip write the remaining bytes and end the stream.
      Call(z, "EndZip");
      EXPECT_EQ(Error(z), Z_BUF_ERROR);
      out += Drain(z);
      EXPECT_EQ(Int(z, "OutputSize"), 0);
      Call(z, "EndZip");
      EXPECT_EQ(Error(z), Z_OK);
    }
    // Takes the whole stream in the roomy case, and only its tail after a Z_BUF_ERROR, where the
    // first part was collected above.
    out += Drain(z);
    EXPECT_TRUE(StreamOf(out, data)) << "every compressed byte arrives";
    EXPECT_EQ(Prop(z, "TotalOutput"), static_cast<std::int32_t>(out.size()));
    EXPECT_EQ(Prop(z, "TotalInput"), static_cast<std::int32_t>(data.size()));
    // An EndZip that returned Z_OK has released the stream, so another one finds none. After
    // Z_BUF_ERROR it was still open, which is why repeating the call worked there.
    Call(z, "EndZip");
    EXPECT_EQ(Error(z), Z_STREAM_ERROR) << "the stream is ended";
    host().destroy(z);
  }
}

TEST_F(StreamStateTest, NoNewInputOnceFinishingHasBegun) {
  // The sizes of the nearly full case above: the first EndZip runs out of room and leaves the
  // stream finishing but open.
  const std::string data = support::RandomBytes(kInputSize + 65520, 41);
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {0});
  for (std::size_t at = 0; at < data.size(); at += kInputSize) {
    ASSERT_TRUE(SetInput(z, data.substr(at, kInputSize)));
    Call(z, "ProcessZip");
  }
  Call(z, "EndZip");
  ASSERT_EQ(Error(z), Z_BUF_ERROR);
  std::string out = Drain(z);
  // The buffer has just been drained, so lack of room cannot be the cause. Once deflate has been
  // told to finish, zlib refuses a call that does not finish. The refusal must leave the stream
  // intact, since the next EndZip completes it.
  Call(z, "ProcessZip");
  EXPECT_EQ(Error(z), Z_STREAM_ERROR);
  Call(z, "EndZip");
  EXPECT_EQ(Error(z), Z_OK);
  out += Drain(z);
  EXPECT_TRUE(StreamOf(out, data));
  host().destroy(z);
}

// A caller may read the totals and the CRC after the run is over. Calls that fail for lack of a
// stream must not touch them; InitZip is what clears them.
TEST_F(StreamStateTest, EndedStreamKeepsItsTotalsUntilTheNextInitZip) {
  const std::string data = support::MixedBytes(100000, 43);
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    host::Instance z = Make(className);
    std::int32_t crc = 0;
    std::size_t inputSize = 0;
    std::size_t outputSize = 0;
    if (z.className == kCompressor) {
      outputSize = Compress(z, data, 6).size();
      inputSize = data.size();
      crc = Prop(z, "CRC");
      // The CRC property is a signed 32-bit number, so it is cast before the comparison. An
      // Adler-32 with its top bit set would otherwise appear negative.
      EXPECT_EQ(static_cast<std::uint32_t>(crc), SharedAdler32(z, data));
    } else {
      const std::string packed = Compress(data, 6);
      const Inflated r = Decompress(z, packed);
      EXPECT_EQ(r.endError, Z_OK);
      inputSize = packed.size();
      outputSize = data.size();
    }
    // The Compress and Decompress helpers have already ended the stream, which makes this the
    // second EndZip.
    Call(z, "EndZip");
    EXPECT_EQ(Error(z), Z_STREAM_ERROR) << "a second EndZip";
    Call(z, "ProcessZip");
    EXPECT_EQ(Error(z), Z_STREAM_ERROR) << "ProcessZip after EndZip";
    EXPECT_EQ(Prop(z, "TotalInput"), static_cast<std::int32_t>(inputSize));
    EXPECT_EQ(Prop(z, "TotalOutput"), static_cast<std::int32_t>(outputSize));
    if (z.className == kCompressor) {
      EXPECT_EQ(Prop(z, "CRC"), crc);
    }
    Init(z);
    EXPECT_EQ(Prop(z, "TotalInput"), 0);
    EXPECT_EQ(Prop(z, "TotalOutput"), 0);
    host().destroy(z);
  }
}

TEST_F(StreamStateTest, InitZipOnAnOpenStreamStartsAfresh) {
  const std::string first = support::MixedBytes(300000, 47);
  const std::string second = support::MixedBytes(200000, 53);

  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {1});
  // Leaves the old stream with something of each kind to lose: bytes already consumed, output not
  // fetched and, after the next SetInput, 1000 bytes of waiting input.
  ASSERT_TRUE(SetInput(z, first.substr(0, kInputSize)));
  Call(z, "ProcessZip");
  ASSERT_EQ(Error(z), Z_OK);
  ASSERT_TRUE(SetInput(z, first.substr(kInputSize, 1000)));  // left waiting
  ASSERT_GT(Int(z, "OutputSize"), 0);
  Call(z, "InitZip", {9});
  EXPECT_EQ(Error(z), Z_OK);
  EXPECT_EQ(Int(z, "InputAvail"), 0);
  EXPECT_EQ(Int(z, "OutputSize"), 0);
  EXPECT_FALSE(Output(z).has_value()) << "output of the old stream is dropped";
  EXPECT_EQ(Prop(z, "TotalInput"), 0);
  EXPECT_EQ(Prop(z, "CRC"), 1);
  const std::string packed = Compress(z, second, 9);
  // The same data at the same level from a new instance must give identical bytes. Leftover input,
  // output or the old level 1 would show up as a difference.
  EXPECT_TRUE(SameBytes(packed, Compress(second, 9))) << "nothing of the old stream carries over";
  EXPECT_EQ(Prop(z, "TotalInput"), static_cast<std::int32_t>(second.size()));
  host().destroy(z);

  // A level zlib refuses still ends the open stream; none is left to work on.
  z = Make(kCompressor);
  Call(z, "InitZip", {6});
  ASSERT_TRUE(SetInput(z, first.substr(0, 5000)));
  Call(z, "ProcessZip");
  Call(z, "InitZip", {42});
  EXPECT_EQ(Error(z), Z_STREAM_ERROR);
  // SetInput still succeeds after a refused level, unlike after Close, because the buffers remain.
  // ProcessZip must not fall back on the level 6 stream that was open before.
  ASSERT_TRUE(SetInput(z, "more"));
  Call(z, "ProcessZip");
  EXPECT_EQ(Error(z), Z_STREAM_ERROR);
  host().destroy(z);

  host::Instance u = Make(kDecompressor);
  const std::string firstPacked = Compress(first, 6);
  Call(u, "InitZip");
  // A cut stream, so that the decompressor is stopped halfway with output waiting and its zlib
  // state still in use when InitZip comes.
  ASSERT_TRUE(SetInput(u, firstPacked.substr(0, 30000)));
  Call(u, "ProcessZip");
  ASSERT_EQ(Error(u), Z_OK);
  ASSERT_GT(Int(u, "OutputSize"), 0);
  Call(u, "InitZip");
  EXPECT_EQ(Error(u), Z_OK);
  EXPECT_EQ(Int(u, "OutputSize"), 0);
  EXPECT_EQ(Prop(u, "TotalOutput"), 0);
  const Inflated r = Decompress(u, Compress(second, 6));
  EXPECT_TRUE(SameBytes(r.data, second));
  EXPECT_TRUE(r.reachedEnd);
  // Counts only the second stream; the bytes that the first one produced must not be included.
  EXPECT_EQ(r.totalOutput, static_cast<std::int32_t>(second.size()));
  host().destroy(u);
  // Under the leak checker the replaced zlib states must be gone by now.
}

TEST_F(StreamStateTest, CloseEndsTheStreamAndLeavesNoBufferToTouch) {
  const std::string data = support::MixedBytes(200000, 59);
  const std::string packed = Compress(data, 6);
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    host::Instance z = Make(className);
    const std::string &input = z.className == kCompressor ? data : packed;
    Init(z);
    ASSERT_TRUE(SetInput(z, input.substr(0, kInputSize)));
    Call(z, "ProcessZip");
    ASSERT_EQ(Error(z), Z_OK);
    Call(z, "ProcessZip");  // the stream is open with output waiting, and may have input
    // The second ProcessZip may have progressed or not, depending on the class and the data, so
    // its code is recorded and not predicted. What matters is that Close leaves it as it was.
    const std::int32_t error = Error(z);
    const std::int32_t totalInput = Prop(z, "TotalInput");
    const std::int32_t totalOutput = Prop(z, "TotalOutput");

    Call(z, "Close");
    EXPECT_EQ(Error(z), error) << "Close leaves Error alone";
    EXPECT_EQ(Prop(z, "TotalInput"), totalInput);
    EXPECT_EQ(Prop(z, "TotalOutput"), totalOutput);
    EXPECT_EQ(Int(z, "OutputSize"), 0);
    EXPECT_EQ(Int(z, "InputAvail"), 0);
    EXPECT_FALSE(Output(z).has_value());
    // Close releases the buffers, so there is nowhere to put input and SetInput must return false,
    // even though it worked before InitZip on a new instance.
    EXPECT_FALSE(SetInput(z, "more"));
    // The stream pointed into the released buffers: no member may follow it there.
    for (const char *member : {"ProcessZip", "EndZip"}) {
      Call(z, member);
      EXPECT_EQ(Error(z), Z_STREAM_ERROR) << member << " after Close";
    }
    // Error already holds Z_STREAM_ERROR from the loop above. Setting it to 0 proves that the code
    // seen next was written by InitZip.
    host().set(z, "Error", host::Value(0));
    Init(z);
    EXPECT_EQ(Error(z), Z_STREAM_ERROR) << "InitZip after Close";
    Call(z, "ProcessZip");
    EXPECT_EQ(Error(z), Z_STREAM_ERROR) << "ProcessZip after InitZip after Close";
    EXPECT_FALSE(Output(z).has_value());
    Call(z, "Close");  // again: nothing more
    EXPECT_EQ(Error(z), Z_STREAM_ERROR);
    // The destructor is the same function as Close, so this is its third run on this instance. It
    // has to cope with buffers and a stream that are already gone.
    host().destroy(z);  // and the destructor after it
  }
}

TEST_F(StreamStateTest, DestroyingAnOpenStreamReleasesEverything) {
  // Checked by the leak checker of the sanitizer build: an open zlib stream is ended
  // with its instance, in each class and at each point of its life.
  const std::string data = support::MixedBytes(100000, 61);
  const std::string packed = Compress(data, 6);
  for (const char *className : kClasses) {
    SCOPED_TRACE(className);
    // Stage 0 destroys right after InitZip, stage 1 after some processing, and stage 2 after the
    // compressor's EndZip. For the decompressor stage 2 repeats stage 1.
    for (int stage = 0; stage < 3; ++stage) {
      host::Instance z = Make(className);
      Init(z);
      if (stage >= 1) {
        ASSERT_TRUE(SetInput(z, (z.className == kCompressor ? data : packed).substr(0, 20000)));
        Call(z, "ProcessZip");
        ASSERT_EQ(Error(z), Z_OK);
      }
      if (stage >= 2 && z.className == kCompressor) {
        ASSERT_TRUE(SetInput(z, data.substr(0, kInputSize)));
        Call(z, "EndZip");  // finishing begun, stream still open
      }
      host().destroy(z);
    }
  }
  // This counts host instances only. A zlib state left behind would not change it, and needs the
  // leak checker to be noticed.
  EXPECT_EQ(host().liveInstances(), 0);
}

TEST_F(StreamStateTest, FieldPropertiesCanBeAssigned) {
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  host().set(z, "Error", host::Value(12345));
  EXPECT_EQ(Error(z), 12345);
  ASSERT_TRUE(SetInput(z, "0123456789"));
  // No ProcessZip has run yet, so this fetches nothing; it is here to show that GetOutput does not
  // overwrite the assigned Error.
  Drain(z);
  EXPECT_EQ(Error(z), 12345) << "SetInput and GetOutput leave Error alone";
  // Assigned after InitZip, which would set both totals back to 0. The 10 bytes consumed next
  // bring TotalInput from 1000 to 1010.
  host().set(z, "TotalInput", host::Value(1000));
  host().set(z, "TotalOutput", host::Value(-7));
  Call(z, "ProcessZip");
  EXPECT_EQ(Error(z), Z_OK);
  EXPECT_EQ(Prop(z, "TotalInput"), 1010) << "zlib counts on from an assigned total";
  Call(z, "EndZip");
  EXPECT_EQ(Error(z), Z_OK);
  const std::string out = Drain(z);
  // The total may start below zero: an output of 18 bytes, for example, leaves it at 11.
  EXPECT_EQ(Prop(z, "TotalOutput"), -7 + static_cast<std::int32_t>(out.size()));
  // The totals are only counters, so assigning them must not change the compressed bytes.
  EXPECT_TRUE(StreamOf(out, "0123456789"));
  host().destroy(z);
}

TEST_F(StreamStateTest, ResultsCarryTheirEncodings) {
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  ASSERT_TRUE(SetInput(z, "tagged as binary"));
  Call(z, "EndZip");
  // Calls GetOutput directly to keep the host's string, whose encoding is checked below; the
  // Output helper hands back only its bytes.
  const host::Value out = host().call(z, "GetOutput");
  ASSERT_FALSE(host().asString(out).nil());
  EXPECT_EQ(host().encoding(host().asString(out)), 0xFFFFu);
  host().destroy(z);

  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  ASSERT_TRUE(SetInput(u, "garbage"));
  Call(u, "ProcessZip");
  ASSERT_EQ(Error(u), Z_DATA_ERROR);
  const host::Value message = host().get(u, "ErrorMessage");
  ASSERT_FALSE(host().asString(message).nil());
  EXPECT_EQ(host().encoding(host().asString(message)), 0u);  // Mac Roman
  // The text outlasts the error and the stream, and goes at the next InitZip.
  Call(u, "EndZip");
  EXPECT_TRUE(Message(u).has_value());
  Call(u, "InitZip");
  EXPECT_FALSE(Message(u).has_value());
  host().destroy(u);
}

TEST_F(StreamStateTest, OutputIsDiscardedWhenTheHostCannotMakeTheString) {
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  ASSERT_TRUE(SetInput(z, "lost with the string"));
  Call(z, "EndZip");
  ASSERT_GT(Int(z, "OutputSize"), 0);
  // With this host function hidden GetOutput cannot build its result. It returns nil and still
  // empties the buffer, so the bytes are lost and not kept for another try.
  host().hide("REALBuildString");
  EXPECT_FALSE(Output(z).has_value());
  EXPECT_EQ(Int(z, "OutputSize"), 0);
  host().unhide("REALBuildString");
  // The function is available again, so this nil shows that the earlier output is really gone.
  EXPECT_FALSE(Output(z).has_value());
  host().destroy(z);
}

// Repeats a complete run under different host settings, one set of options per parameter.
class StreamOtherHostTest : public StreamTest, public ::testing::WithParamInterface<host::Options> {
 protected:
  host::Options HostOptions() const override { return GetParam(); }
};

// Both classes get the same offset, because the test below uses a compressor and a decompressor
// under one host.
host::Options WithOffset(host::Word offset) {
  host::Options o;
  o.classDataOffsets[kCompressor] = offset;
  o.classDataOffsets[kDecompressor] = offset;
  return o;
}

TEST_P(StreamOtherHostTest, CompleteRunsWork) {
  // 300000 bytes need several input pieces, so the instance data is read and written over many
  // calls. A member that ignored the offset would be likely to spoil one of them.
  const std::string data = support::MixedBytes(300000, 67);
  const std::string packed = Compress(data, 6);
  EXPECT_TRUE(StreamOf(packed, data));
  const Inflated r = Decompress(packed);
  EXPECT_TRUE(SameBytes(r.data, data));
  EXPECT_TRUE(r.reachedEnd);
  EXPECT_EQ(r.totalOutput, static_cast<std::int32_t>(data.size()));
}

INSTANTIATE_TEST_SUITE_P(ClassDataOffsets, StreamOtherHostTest,
                         ::testing::Values(WithOffset(0), WithOffset(8), WithOffset(256)));

}  // namespace
