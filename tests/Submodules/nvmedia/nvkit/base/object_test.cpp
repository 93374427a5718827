// The object model: type-name texts, interface ids, the query contract on a small object family,
// QueryPtr/QueryConstPtr, and results.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nvkit/base/Enums.h"
#include "nvkit/base/NvError.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"

namespace nvkit::testing {

// Checks the object model with three kinds of test object: Square answers for its interfaces, Mute
// answers nothing, and Liar answers with a wrong type. An interface is requested by a 64-bit id
// hashed from its type's text, and the answer is a std::any that holds a shared_ptr to that
// interface or is empty. Plain and const forms of an interface have different ids, which Square
// answers in Query and QueryConst respectively. QueryPtr and QueryConstPtr wrap this exchange and
// turn a failed one into null. The last test covers the three states of NvResult.
class IShape : public IObject {
 public:
  virtual int Corners() const = 0;
};
class ISquare : public IShape {
 public:
  virtual int Side() const = 0;
};

// A square that answers IObject, IShape and ISquare, taking shared owners from its weak self-reference.
class Square final : public ISquare, public std::enable_shared_from_this<Square> {
 public:
  uint64_t UidGet() const override { return 4711; }
  std::any Query(uint64_t iid) override {
    // std::any_cast finds only the exact stored type, so the pointer is converted to the requested
    // interface before it is stored. A shared_ptr<Square> would compile here and then look like no
    // answer to the caller.
    if (iid == InterfaceId<ISquare>) return std::shared_ptr<ISquare>(shared_from_this());
    if (iid == InterfaceId<IShape>) return std::shared_ptr<IShape>(shared_from_this());
    if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(shared_from_this());
    // An unknown id gets here without touching the weak self-reference, so it is harmless even on
    // an object that no shared_ptr owns.
    return {};
  }
  std::any QueryConst(uint64_t iid) const override {
    // In a const method shared_from_this gives a pointer to const, which fits only the const
    // interface types and their ids.
    if (iid == InterfaceId<const ISquare>) return std::shared_ptr<const ISquare>(shared_from_this());
    if (iid == InterfaceId<const IShape>) return std::shared_ptr<const IShape>(shared_from_this());
    if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(shared_from_this());
    return {};
  }
  int Corners() const override { return 4; }
  // Differs from the 4 of Corners, so a call that reached the wrong method would show in the
  // value.
  int Side() const override { return 3; }
};

// Answers nothing at all.
class Mute final : public IObject {
 public:
  uint64_t UidGet() const override { return 1; }
  std::any Query(uint64_t) override { return {}; }
  std::any QueryConst(uint64_t) const override { return {}; }
};

// Counts its queries and answers IShape with a pointer of another type.
class Liar final : public IObject {
 public:
  uint64_t UidGet() const override { return 2; }
  std::any Query(uint64_t) override {
    ++calls;
    // The answer is not empty, so a caller that checked only for a value would go on with the
    // wrong type.
    return std::make_shared<int>(1);
  }
  std::any QueryConst(uint64_t) const override { return {}; }
  // Shows that QueryPtr asks once and does not try again after an answer it cannot use.
  int calls = 0;
};

// FNV-1a, 64-bit, written out independently of the library's.
uint64_t ReferenceFnv(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  // The xor comes before the multiplication, which is what sets FNV-1a apart from FNV-1. The bytes
  // are taken as unsigned so that values above 127 are not sign-extended, and the product wraps at
  // 64 bits. An empty text returns the starting value, which the ids test checks against the
  // library.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

TEST(TypeNameTest, TextsOfEnumsClassesAndConstClasses) {
  EXPECT_EQ("nvkit::IObject", nvbase::TypeName<IObject>());
  // The const text carries the word "class" and the plain one does not. Ids are hashes of these
  // texts, so a change of spelling changes the ids.
  EXPECT_EQ("const class nvkit::IObject", nvbase::TypeName<const IObject>());
  EXPECT_EQ("nvkit::NvError", nvbase::TypeName<NvError>());
  EXPECT_EQ("nvkit::HandlerCategory", nvbase::TypeName<HandlerCategory>());
  EXPECT_EQ("nvkit::testing::ISquare", nvbase::TypeName<ISquare>());
  EXPECT_EQ("int", nvbase::TypeName<int>());
}

TEST(TypeNameTest, IdsAreConstantFnv1aOfTheTexts) {
  // Compiles only if the ids are constant expressions, and also keeps the plain and const ids
  // apart.
  static_assert(InterfaceId<IObject> != InterfaceId<const IObject>);
  EXPECT_EQ(ReferenceFnv("nvkit::IObject"), InterfaceId<IObject>);
  EXPECT_EQ(ReferenceFnv("const class nvkit::IObject"), InterfaceId<const IObject>);
  EXPECT_EQ(0xcbf29ce484222325ull, nvbase::Fnv1a64(""));
}

TEST(ObjectQueryTest, PlainIObjectIdGivesTheSameObjectAndOneMoreOwner) {
  auto square = std::make_shared<Square>();
  const long before = square.use_count();
  {
    std::any answer = square->Query(InterfaceId<IObject>);
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, and it
    // points into the std::any without adding an owner. The only additional owner is the one
    // inside the answer, so the count goes from 1 to 2 and back to 1 when the block ends.
    auto* object = std::any_cast<std::shared_ptr<IObject>>(&answer);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(static_cast<IObject*>(square.get()), object->get());
    EXPECT_EQ(before + 1, square.use_count());
  }
  EXPECT_EQ(before, square.use_count());
}

TEST(ObjectQueryTest, AnswersByTable) {
  auto square = std::make_shared<Square>();
  auto mute = std::make_shared<Mute>();
  // The id and the method have to match in constness. A plain id sent to QueryConst, or a const id
  // sent to Query, is answered like an unknown one.
  struct Case {
    const char* what;
    IObject* object;
    bool constQuery;
    uint64_t iid;
    bool answered;
  } cases[] = {
      {"plain id through Query", square.get(), false, InterfaceId<IShape>, true},
      {"const id through Query", square.get(), false, InterfaceId<const IShape>, false},
      {"const id through QueryConst", square.get(), true, InterfaceId<const ISquare>, true},
      {"plain id through QueryConst", square.get(), true, InterfaceId<ISquare>, false},
      {"unknown id", square.get(), false, 12345, false},
      {"no-query object, IObject id", mute.get(), false, InterfaceId<IObject>, false},
      {"no-query object, const IObject id", mute.get(), true, InterfaceId<const IObject>, false},
  };
  for (const Case& c : cases) {
    const std::any answer = c.constQuery ? std::as_const(*c.object).QueryConst(c.iid) : c.object->Query(c.iid);
    EXPECT_EQ(c.answered, answer.has_value()) << c.what;
  }
}

TEST(ObjectQueryTest, UnownedObjectThrowsForAnAnsweredIdOnly) {
  // An object on the stack has no shared owner, so shared_from_this throws for an id that Square
  // recognises. The const id in the last check matches nothing in Query and returns empty before
  // that point.
  Square square;
  EXPECT_THROW(square.Query(InterfaceId<IObject>), std::bad_weak_ptr);
  EXPECT_THROW(square.QueryConst(InterfaceId<const ISquare>), std::bad_weak_ptr);
  EXPECT_FALSE(square.Query(InterfaceId<const IObject>).has_value());
}

TEST(ObjectQueryTest, QueryPtrForms) {
  auto square = std::make_shared<Square>();
  EXPECT_EQ(3, QueryPtr<ISquare>(square)->Side());
  EXPECT_EQ(4, QueryConstPtr<IShape>(square)->Corners());
  EXPECT_EQ(nullptr, QueryPtr<ISquare>(std::make_shared<Mute>()));
  EXPECT_EQ(nullptr, QueryPtr<ISquare>(static_cast<IObject*>(nullptr)));
  EXPECT_EQ(nullptr, QueryConstPtr<ISquare>(static_cast<const IObject*>(nullptr)));
  Liar liar;
  EXPECT_EQ(nullptr, QueryPtr<IShape>(&liar));  // an answer of another type
  EXPECT_EQ(1, liar.calls);
}

TEST(NvResultTest, ValueErrorAndEmpty) {
  nvbase::NvResult<std::string> value(std::string("abc"));
  EXPECT_TRUE(value);
  EXPECT_EQ(nvbase::NvResult<std::string>::Kind::kValue, value.KindGet());
  EXPECT_EQ("abc", value.Value());
  EXPECT_FALSE(value.Error());

  nvbase::NvResult<int> error(make_error_code(NvError::Timeout), std::make_unique<std::string>("late"));
  EXPECT_FALSE(error);
  EXPECT_EQ(nvbase::NvResult<int>::Kind::kError, error.KindGet());
  EXPECT_EQ(-929, error.Error().value());
  auto passed = error.ErrorPass<std::any>();  // code copied, detail moved along
  EXPECT_EQ(error.Error(), passed.Error());
  ASSERT_NE(nullptr, passed.Detail());
  EXPECT_EQ("late", *passed.Detail());
  // The detail has a single owner and can be passed on only once. The error code stays behind, so
  // the source still reads as an error, just without its text.
  EXPECT_EQ(nullptr, error.Detail());

  nvbase::NvResult<int> empty;
  // Tests false like an error although its code is 0, so a caller has to look at the kind or the
  // code to tell "nothing" from a failure.
  EXPECT_FALSE(empty);
  EXPECT_EQ(nvbase::NvResult<int>::Kind::kEmpty, empty.KindGet());
  EXPECT_EQ(0, empty.Error().value());  // "nothing this time"
}

}  // namespace nvkit::testing
