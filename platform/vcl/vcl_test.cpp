/*
 * Checks component ownership, binary property streaming, assignment, stream bounds and checked
 * division. Probe makes destruction order visible through a log, and Blob is a small persistent
 * class whose single property goes through the real filers. The streaming tests compare exact
 * bytes as well as round trips, so a change of layout fails even if reader and writer still agree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vcl/classes.h"
#include "platform/vcl/exceptions.h"

namespace {

// Records its destruction in a shared log, so the order can be checked.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string tag, std::vector<std::string>* log)
      : TComponent(owner), tag_(std::move(tag)), log_(log) {}
  // Runs before the TComponent destructor destroys the children, so a parent is logged ahead of
  // what it owns.
  ~Probe() override { log_->push_back(tag_); }

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

TEST(Component, OwnerDestroysWhatItOwnsLastFirst) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, "owner", &log);
  new Probe(owner, "a", &log);
  auto* b = new Probe(owner, "b", &log);
  new Probe(b, "b.child", &log);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete owner;
  // The owner logs itself, then its list is emptied from the back: b, b's own child, and last a.
  EXPECT_EQ(log, (std::vector<std::string>{"owner", "b", "b.child", "a"}));
}

TEST(Component, DestroyedAloneLeavesItsOwnersList) {
  // Declared before the owner, so it is still alive when the owner's destructor deletes b and both
  // log.
  std::vector<std::string> log;
  Probe owner(nullptr, "owner", &log);
  auto* a = new Probe(&owner, "a", &log);
  new Probe(&owner, "b", &log);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  // Index 1 was valid until a was deleted; now only index 0 is.
  EXPECT_THROW(owner.Components(1), EListError);
  EXPECT_THROW(owner.Components(-1), EListError);
}

// A persistent object with one binary property, written only when it differs from the ancestor.
class Blob : public TPersistent {
 public:
  std::string value;
  void Assign(const TPersistent* source) override {
    if (auto* b = dynamic_cast<const Blob*>(source)) {
      value = b->value;
      return;
    }
    TPersistent::Assign(source);
  }
  void DefineProperties(TFiler& filer) override {
    // Null for no ancestor or one of another class; the value is then always written.
    auto* anc = dynamic_cast<const Blob*>(filer.Ancestor());
    filer.DefineBinaryProperty(
        "data",
        [this](TMemoryStream& s) {
          // The stream holds just this property's bytes, so its size is the value's length.
          value.resize(s.Size());
          s.ReadBuffer(value.data(), value.size());
        },
        [this](TMemoryStream& s) { s.Write(value.data(), value.size()); },
        !anc || anc->value != value);
  }
};

TEST(Persistent, BinaryPropertyRoundTripAndAncestor) {
  Blob a;
  // The explicit length keeps the embedded zero, which would otherwise end the string after "x".
  a.value = std::string("x\0y", 3);
  auto props = WriteProperties(a);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].name, "data");
  Blob b;
  ReadProperties(b, props);
  EXPECT_EQ(b.value, a.value);

  EXPECT_TRUE(WriteProperties(a, &b).empty()) << "equal to its ancestor: nothing to write";
  ReadProperties(b, {{"other", {1, 2}}});  // unknown names are ignored
  EXPECT_EQ(b.value, a.value);
}

TEST(Persistent, PropertyListRoundTripAndDamagedLists) {
  Blob a;
  a.value = "abc";
  TMemoryStream s;
  WritePropertyList(a, s);
  // Name length 4, the name, kind 10, the count 3 in four bytes, the data and the closing zero: 14
  // bytes.
  const std::vector<uint8_t> expected = {4, 'd', 'a', 't', 'a', 10, 3, 0, 0, 0, 'a', 'b', 'c', 0};
  EXPECT_EQ(s.Bytes(), expected) << "the form file's binary property list";
  s.SetPosition(0);
  Blob b;
  ReadPropertyList(b, s);
  EXPECT_EQ(b.value, "abc");
  EXPECT_EQ(s.Position(), s.Size());

  // Cut short anywhere, a count past the end, a value of another kind: an error, nothing read.
  std::vector<std::vector<uint8_t>> damaged;
  // Takes each proper prefix, from no bytes at all to the list lacking only its closing zero.
  for (size_t n = 0; n < expected.size(); ++n)
    damaged.emplace_back(expected.begin(), expected.begin() + n);
  // The count claims 4294967295 bytes where two are left, and must be refused before the buffer is
  // resized.
  damaged.push_back({4, 'd', 'a', 't', 'a', 10, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0});
  // Kind 6 is rejected before any count is read.
  damaged.push_back({4, 'd', 'a', 't', 'a', 6, 3, 'a', 'b', 'c', 0});
  for (const auto& bytes : damaged) {
    Blob c;
    c.value = "kept";
    TMemoryStream d;
    d.SetBytes(bytes);
    EXPECT_THROW(ReadPropertyList(c, d), EReadError) << bytes.size();
    EXPECT_EQ(c.value, "kept");
  }
}

TEST(Persistent, AssignFromAForeignClassRaises) {
  Blob a;
  TPersistent other;
  // Blob passes a foreign source to the base, which asks it to AssignTo; that raises. Null raises
  // in the base itself.
  EXPECT_THROW(a.Assign(&other), EConvertError);
  EXPECT_THROW(a.Assign(nullptr), EConvertError);
}

TEST(Stream, ReadPastTheEndRaisesAndReadsNothing) {
  TMemoryStream s;
  uint32_t v = 7;
  s.Write(&v, 4);
  // Two of the four bytes remain, so a request for four must fail and leave the position alone.
  s.SetPosition(2);
  uint32_t out = 0;
  EXPECT_THROW(s.ReadBuffer(&out, 4), EReadError);
  EXPECT_EQ(s.Position(), 2u);
}

TEST(Arithmetic, DivisionByZeroRaisesTheMathErrors) {
  EXPECT_DOUBLE_EQ(CheckedDivide(4, 3), 4.0 / 3.0);
  EXPECT_THROW(CheckedDivide(1, 0), EZeroDivide);
  EXPECT_THROW(CheckedDivide(0, 0), EInvalidOp);
  // Catching by the base class works for a negative dividend as well.
  EXPECT_THROW(CheckedDivide(-1, 0), EMathError);
}

}  // namespace
