// An attribute's slot in its node's table: its text (own or lying in a text block), the object made
// for it on demand, and the two flags it keeps beside the text (borrowed, name writable) stay right
// through copies, assignments, new texts and the making of the object.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XML/XMLTextBlock.h"
#include "support/Support.h"

namespace {

using XMLParse::XMLAttrSlot;
using XMLParse::XMLTextBlock;
using XMLParse::XMLTextBlockRef;

std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The ways a slot can stand.
enum class Kind { Empty, Own, Borrowed, ObjectFromOwn, ObjectFromBorrowed };

struct State {
  Kind kind;
  bool nameWritable;
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Empty: return "empty";
    case Kind::Own: return "own";
    case Kind::Borrowed: return "borrowed";
    case Kind::ObjectFromOwn: return "object-from-own";
    case Kind::ObjectFromBorrowed: return "object-from-borrowed";
  }
  return "?";
}

std::vector<State> AllStates() {
  std::vector<State> states;
  for (const Kind kind : {Kind::Empty, Kind::Own, Kind::Borrowed, Kind::ObjectFromOwn, Kind::ObjectFromBorrowed})
    for (const bool writable : {false, true}) states.push_back({kind, writable});
  return states;
}

// The text each kind holds.
std::u16string TextFor(Kind kind) { return kind == Kind::Empty ? u"" : u"value-" + std::u16string(kind == Kind::Own || kind == Kind::ObjectFromOwn ? u"own" : u"blk"); }

bool HasObject(Kind kind) { return kind == Kind::ObjectFromOwn || kind == Kind::ObjectFromBorrowed; }

// Brings `slot` into `state`; the name flag is set first, so every later step has to keep it.
void Build(XMLAttrSlot& slot, const State& state, XMLTextBlock* block) {
  slot.NameWritableSet(state.nameWritable);
  const std::u16string text = TextFor(state.kind);
  switch (state.kind) {
    case Kind::Empty: break;
    case Kind::Own:
    case Kind::ObjectFromOwn: slot.TextSet(text.data(), text.size()); break;
    case Kind::Borrowed:
    case Kind::ObjectFromBorrowed: slot.TextSetIn(block, text.data(), text.size()); break;
  }
  if (HasObject(state.kind)) {
    ASSERT_NE(slot.Object(), nullptr);
  }
}

// What a slot in `state` reports. `copied`: the slot is a copy, which owns its text.
void Check(XMLAttrSlot& slot, const State& state, bool copied) {
  const std::u16string text = TextFor(state.kind);
  EXPECT_EQ(TextOf(slot.Text()), text);
  EXPECT_EQ(slot.NameWritable(), state.nameWritable);
  EXPECT_EQ(slot.ObjectIfMade() != nullptr, HasObject(state.kind));
  const bool borrowed = state.kind == Kind::Borrowed && !copied;
  EXPECT_EQ(slot.BlockText() != nullptr, borrowed);
  if (borrowed) {
    EXPECT_EQ(TextOf(slot.BlockText()), text);
  }
  EXPECT_EQ(slot.DestroysNothing(), state.kind == Kind::Empty || borrowed);
}

class AttrSlot : public ::testing::Test {
 protected:
  XMLTextBlockRef block_ = XMLTextBlockRef::Adopt(XMLTextBlock::Create(4096));
};

TEST_F(AttrSlot, EveryStateReadsBackWithItsFlags) {
  ASSERT_NE(block_.Get(), nullptr);
  for (const State& state : AllStates()) {
    SCOPED_TRACE(testing::Message() << KindName(state.kind) << " writable " << state.nameWritable);
    XMLAttrSlot slot;
    Build(slot, state, block_.Get());
    Check(slot, state, false);
    // The name flag changes alone.
    slot.NameWritableSet(!state.nameWritable);
    Check(slot, {state.kind, !state.nameWritable}, false);
    slot.NameWritableSet(state.nameWritable);
    Check(slot, state, false);
  }
  EXPECT_EQ(sizeof(XMLAttrSlot), 2 * sizeof(void*));
}

// A copy, and an assignment over a slot in any state, take the source's text (as an own copy),
// object and name flag, and leave the source as it was.
TEST_F(AttrSlot, CopiesAndAssignmentsTakeTextObjectAndFlag) {
  ASSERT_NE(block_.Get(), nullptr);
  for (const State& from : AllStates()) {
    SCOPED_TRACE(testing::Message() << "from " << KindName(from.kind) << " writable " << from.nameWritable);
    XMLAttrSlot source;
    Build(source, from, block_.Get());
    {
      XMLAttrSlot copy(source);
      Check(copy, from, true);
      EXPECT_EQ(copy.ObjectIfMade(), source.ObjectIfMade());  // one object, one more reference
    }
    Check(source, from, false);
    for (const State& to : AllStates()) {
      SCOPED_TRACE(testing::Message() << "onto " << KindName(to.kind) << " writable " << to.nameWritable);
      XMLAttrSlot target;
      Build(target, to, block_.Get());
      target = source;
      Check(target, from, true);
      Check(source, from, false);
    }
    source = source;  // self-assignment changes nothing
    Check(source, from, false);
  }
}

// A new text replaces the old one and drops the borrowed mark; with an object made, the object
// takes it. The name flag stays whatever comes.
TEST_F(AttrSlot, NewTextsAndTheObjectKeepTheNameFlag) {
  ASSERT_NE(block_.Get(), nullptr);
  for (const State& state : AllStates()) {
    SCOPED_TRACE(testing::Message() << KindName(state.kind) << " writable " << state.nameWritable);
    const bool object = HasObject(state.kind);
    {
      XMLAttrSlot slot;
      Build(slot, state, block_.Get());
      XMLParse::XMLAttribute* made = slot.ObjectIfMade();
      slot.TextSetSz(u"fresh");
      EXPECT_EQ(TextOf(slot.Text()), u"fresh");
      EXPECT_EQ(slot.BlockText(), nullptr);
      EXPECT_EQ(slot.ObjectIfMade(), made);
      if (made) {
        EXPECT_EQ(TextOf(made->TextGet()), u"fresh");
      }
      EXPECT_EQ(slot.NameWritable(), state.nameWritable);
      // An empty text leaves an empty slot (or an empty object).
      slot.TextSet(nullptr, 0);
      EXPECT_EQ(TextOf(slot.Text()), u"");
      EXPECT_EQ(slot.DestroysNothing(), !object);
      EXPECT_EQ(slot.NameWritable(), state.nameWritable);
    }
    {
      XMLAttrSlot slot;
      Build(slot, state, block_.Get());
      // The text of a slot may be the source of its own new text.
      const BSTR current = slot.Text();
      const std::u16string before = TextOf(current);
      slot.TextSetIn(block_.Get(), current, SysStringLen(current));
      EXPECT_EQ(TextOf(slot.Text()), before);
      slot.TextSetIn(block_.Get(), u"in-block", 8);
      EXPECT_EQ(TextOf(slot.Text()), u"in-block");
      EXPECT_EQ(slot.BlockText() != nullptr, !object);  // an object takes the text itself
      EXPECT_EQ(slot.NameWritable(), state.nameWritable);
    }
    {
      XMLAttrSlot slot;
      Build(slot, state, block_.Get());
      XMLParse::XMLAttribute* first = slot.Object();
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(slot.Object(), first);  // made once
      EXPECT_EQ(TextOf(first->TextGet()), TextFor(state.kind));
      EXPECT_EQ(slot.BlockText(), nullptr);
      EXPECT_FALSE(slot.DestroysNothing());
      EXPECT_EQ(slot.NameWritable(), state.nameWritable);
    }
  }
}

// A copy of a borrowed text is its own: it stays readable after the block and the source are gone.
TEST_F(AttrSlot, ACopyOutlivesTheBlockItsSourceBorrowedFrom) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(256));
  ASSERT_NE(block.Get(), nullptr);
  auto source = std::make_unique<XMLAttrSlot>();
  source->TextSetIn(block.Get(), u"lent", 4);
  ASSERT_NE(source->BlockText(), nullptr);
  XMLAttrSlot copy(*source);
  XMLAttrSlot assigned;
  assigned = *source;
  source.reset();
  block = XMLTextBlockRef();
  EXPECT_EQ(TextOf(copy.Text()), u"lent");
  EXPECT_EQ(TextOf(assigned.Text()), u"lent");
}

// The slot keeps its flags in the two low bits of the text pointer: every text a block stores and
// every text of the heap leaves them free.
TEST(AttrSlotTexts, BlockAndHeapTextsLeaveTheLowBitsFree) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(4096));
  ASSERT_NE(block.Get(), nullptr);
  const std::u16string text(40, u'q');
  for (size_t length = 0; length < 24; ++length) {
    const BSTR stored = block.Get()->Store(text.data(), length);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stored) % 4, 0u) << length;
    block.Get()->Allocate(length % 3);  // raw memory between texts
    const BSTR heap = SysAllocStringLen(text.data(), static_cast<UINT>(length));
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 4, 0u) << length;
    SysFreeString(heap);
  }
}

}  // namespace
