/*
 * Checks the VariantField value type and the VariantRow map of named fields. It pins the index of
 * each alternative, the null state of a default field, that indexing a missing name inserts a
 * default field, that assignment takes both the kind and the null flag of its source, that RawData
 * blocks are shared between copies rather than duplicated, that names are case-sensitive, and that
 * a copied row holds separate fields.
 */
#include <string>

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include "Mavrin/Data/RawData.h"
#include "Mavrin/Data/VariantField.h"
#include "Mavrin/Data/VariantRow.h"

namespace {

using Mavrin::Data::RawData;
using Mavrin::Data::VariantField;
using Mavrin::Data::VariantRow;

TEST(VariantFieldTest, AlternativesKeepTheirContractIndex)
{
    // The indexes are a fixed contract; a string literal must land on STRING (3), not on BOOL
    // through pointer-to-bool conversion.
    EXPECT_EQ(0, VariantField(true).index());
    EXPECT_EQ(1, VariantField(5).index());
    EXPECT_EQ(2, VariantField(2.5).index());
    EXPECT_EQ(3, VariantField(std::string("text")).index());
    EXPECT_EQ(3, VariantField("text").index());
    EXPECT_EQ(4, VariantField(5LL).index());
    EXPECT_EQ(5, VariantField(5ULL).index());
    EXPECT_EQ(6, VariantField(5U).index());
    EXPECT_EQ(7, VariantField(boost::shared_ptr<RawData>(new RawData("ab", 2))).index());
}

TEST(VariantFieldTest, DefaultFieldIsNullFalse)
{
    VariantField field;
    // A default field has the BOOL index yet is null, unlike an explicit false.
    EXPECT_EQ(VariantField::BOOL, field.index());
    EXPECT_TRUE(field.isNull());
    EXPECT_FALSE(field.getBool());
    EXPECT_FALSE(VariantField(false).isNull());
}

TEST(VariantFieldTest, IndexingAMissingNameInsertsTheDefaultField)
{
    VariantRow row;
    EXPECT_FALSE(row.hasField("Token"));
    VariantField& field = row["Token"];
    EXPECT_TRUE(field.isNull());
    EXPECT_EQ(VariantField::BOOL, field.index());
    EXPECT_TRUE(row.hasField("Token"));
    EXPECT_EQ(1u, row.fields().size());
}

TEST(VariantFieldTest, AssignmentAcrossAlternativesTakesTheSourcesKindAndNullFlag)
{
    VariantRow row;
    row["Port"] = VariantField(8080);
    row["Port"] = VariantField(std::string("eighty"));
    EXPECT_EQ(VariantField::STRING, row["Port"].index());
    EXPECT_FALSE(row["Port"].isNull());
    EXPECT_EQ("eighty", row["Port"].getString());

    // Assigning a default field resets the kind to BOOL and sets null again.
    row["Port"] = VariantField();
    EXPECT_EQ(VariantField::BOOL, row["Port"].index());
    EXPECT_TRUE(row["Port"].isNull());
    EXPECT_FALSE(row["Port"].getBool());
}

TEST(VariantFieldTest, AssignmentOfTheSameAlternativeReplacesTheValue)
{
    VariantField field(std::string("first"));
    field = VariantField(std::string("second"));
    EXPECT_EQ("second", field.getString());
    VariantField number(1);
    number = VariantField(2);
    EXPECT_EQ(2, number.getInt());
}

TEST(VariantFieldTest, SharedBlockOutlivesEitherOwner)
{
    // The weak pointer tracks the block without owning it; after the local reset only the two
    // fields can keep it alive.
    boost::shared_ptr<RawData> block(new RawData("payload", 7));
    boost::weak_ptr<RawData> watch(block);
    VariantField* first = new VariantField(block);
    block.reset();
    VariantField second;
    second = *first;
    // A count of 2 means the copy shares the block with the first field instead of duplicating it.
    EXPECT_EQ(2, watch.use_count());
    EXPECT_EQ(first->getRawData().get(), second.getRawData().get());

    delete first;
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ("payload", second.getString());
    // Replacing the last holder's value with an int drops the final reference, which frees the
    // block.
    second = VariantField(0);
    EXPECT_TRUE(watch.expired());
}

TEST(VariantFieldTest, NamesDifferingInCaseAreTwoFields)
{
    VariantRow row;
    row["token"] = VariantField("lower");
    row["Token"] = VariantField("upper");
    EXPECT_EQ(2u, row.fields().size());
    EXPECT_EQ("lower", row["token"].getString());
    EXPECT_EQ("upper", row["Token"].getString());
    // Lookup matches case exactly, so an upper-case spelling finds neither field.
    EXPECT_FALSE(row.hasField("TOKEN"));
}

TEST(VariantFieldTest, CopiedRowOwnsItsOwnFields)
{
    VariantRow original;
    original["Name"] = VariantField("a");
    VariantRow copy = original;
    copy["Name"] = VariantField("b");
    EXPECT_EQ("a", original["Name"].getString());
    EXPECT_EQ("b", copy["Name"].getString());
}

TEST(VariantFieldTest, ReadersMatchTheWritersAlternative)
{
    EXPECT_EQ(-7, VariantField(-7).getInt());
    // The value exceeds a 32-bit int, so it must be read back through getInt64.
    EXPECT_EQ(5000000000LL, VariantField(5000000000LL).getInt64());
    EXPECT_EQ("text", VariantField("text").getString());
}

} // namespace
