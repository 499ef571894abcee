// The one table the snapshot and the log keep their records in: what goes in
// is found again, across growth, and a heap that gives nothing loses nothing.
#include "cleanup/path/hashtable.h"
#include "fake_kernel32.h"

#include <gtest/gtest.h>

#include <map>

using namespace unloadrx::path;

namespace {

struct Record {
    unsigned long long qwKey;
    unsigned long long qwValue;
};

class HashTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeKernel();
        InitHashTable(&table, sizeof(Record));
    }
    void TearDown() override { FreeHashTable(&table); }

    Record *Insert(unsigned long long key, unsigned long long value) {
        auto *record = static_cast<Record *>(InsertRecord(&table, key));
        if (record != nullptr) record->qwValue = value;
        return record;
    }
    const Record *Find(unsigned long long key) const {
        return static_cast<const Record *>(FindRecord(&table, key));
    }
    HashTable table;
};

TEST_F(HashTableTest, AnEmptyTableFindsNothingAndTakesNoMemory) {
    EXPECT_EQ(Find(1), nullptr);
    EXPECT_TRUE(g_fakeKernel.heapBlocks.empty() || table.pSlots == nullptr);
    EXPECT_EQ(table.dwCount, 0u);
}

TEST_F(HashTableTest, AnInsertedKeyIsFoundWithItsRecordAndANewRecordIsZero) {
    auto *record = static_cast<Record *>(InsertRecord(&table, 42));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->qwKey, 42u);
    EXPECT_EQ(record->qwValue, 0u);
    record->qwValue = 7;
    EXPECT_EQ(InsertRecord(&table, 42), record) << "the same key is the same record";
    ASSERT_NE(Find(42), nullptr);
    EXPECT_EQ(Find(42)->qwValue, 7u);
    EXPECT_EQ(Find(43), nullptr);
    EXPECT_EQ(table.dwCount, 1u);
}

// The table is never more than half full: after every insert its slots are
// the least power of two (256 at first) that holds twice its records, so 128
// keys keep 256 slots and the 129th makes 512.
TEST_F(HashTableTest, EveryInsertKeepsTheTableAtMostHalfFull) {
    for (unsigned long long n = 1; n <= 1100; n++) {
        ASSERT_NE(Insert(n * 104729, n), nullptr);
        DWORD expected = 256;
        while (n * 2 > expected) expected *= 2;
        ASSERT_EQ(table.dwSlots, expected) << n << " keys";
    }
}

// Walking the table gives every record once, an empty table none.
TEST_F(HashTableTest, NextRecordGivesEveryRecordOnce) {
    DWORD slot = 0;
    EXPECT_EQ(NextRecord(&table, &slot), nullptr);
    std::map<unsigned long long, int> seen;
    for (unsigned long long i = 1; i <= 300; i++) ASSERT_NE(Insert(i * 7919, i), nullptr);
    slot = 0;
    while (const auto *record = static_cast<const Record *>(NextRecord(&table, &slot))) {
        EXPECT_EQ(record->qwValue * 7919, record->qwKey);
        seen[record->qwKey]++;
    }
    EXPECT_EQ(seen.size(), 300u);
    for (const auto &key : seen) EXPECT_EQ(key.second, 1) << key.first;
    EXPECT_EQ(NextRecord(&table, &slot), nullptr) << "and none after the last";
}

// Keys that share their low bits land in one run of slots; each is found.
TEST_F(HashTableTest, KeysOfOneSlotAreEachFound) {
    for (unsigned long long i = 1; i <= 100; i++) ASSERT_NE(Insert(i << 32 | 5, i), nullptr);
    for (unsigned long long i = 1; i <= 100; i++) {
        ASSERT_NE(Find(i << 32 | 5), nullptr) << i;
        EXPECT_EQ(Find(i << 32 | 5)->qwValue, i);
    }
    EXPECT_EQ(Find(101ULL << 32 | 5), nullptr);
}

// Far past the first slots: the table grows, keeps every record and stays at
// most half full, so that a search for an absent key ends.
TEST_F(HashTableTest, ItGrowsAndKeepsEveryRecord) {
    const unsigned long long n = 200000;
    for (unsigned long long i = 1; i <= n; i++)
        ASSERT_NE(Insert(i * 0x9E3779B97F4A7C15ULL, i), nullptr) << i;
    EXPECT_EQ(table.dwCount, n);
    EXPECT_LE(table.dwCount * 2, table.dwSlots);
    for (unsigned long long i = 1; i <= n; i++) {
        const Record *record = Find(i * 0x9E3779B97F4A7C15ULL);
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(record->qwValue, i);
    }
    EXPECT_EQ(Find(12345), nullptr);
    EXPECT_EQ(g_fakeKernel.heapBlocks.size(), 1u) << "the old slots are given back";
}

TEST_F(HashTableTest, AHeapThatGivesNothingFailsTheFirstInsert) {
    g_fakeKernel.heapLeft = 0;
    EXPECT_EQ(Insert(1, 1), nullptr);
    EXPECT_EQ(Find(1), nullptr);
    EXPECT_EQ(table.dwCount, 0u);
}

// When it cannot grow, the insert that needed room fails and nothing of
// what was there is lost; a key already there is still had.
TEST_F(HashTableTest, AFullHeapFailsTheInsertThatNeedsRoomAndKeepsTheRest) {
    unsigned long long inserted = 0;
    ASSERT_NE(Insert(1, 1), nullptr);
    g_fakeKernel.heapLeft = 0;
    for (unsigned long long key = 2; Insert(key, key) != nullptr; key++) inserted = key;
    ASSERT_GT(inserted, 1u);
    EXPECT_EQ(table.dwCount, inserted);
    for (unsigned long long key = 1; key <= inserted; key++) {
        ASSERT_NE(Find(key), nullptr) << key;
        EXPECT_EQ(Find(key)->qwValue, key);
    }
    EXPECT_NE(InsertRecord(&table, 1), nullptr) << "a key already there needs no room";
    g_fakeKernel.heapLeft = SIZE_MAX;
    EXPECT_NE(Insert(inserted + 1, 0), nullptr) << "memory back, it grows again";
}

TEST_F(HashTableTest, FreedItIsEmptyAndGivesItsMemoryBack) {
    const size_t blocksBefore = g_fakeKernel.heapBlocks.size();
    ASSERT_NE(Insert(9, 9), nullptr);
    EXPECT_EQ(g_fakeKernel.heapBlocks.size(), blocksBefore + 1);
    FreeHashTable(&table);
    EXPECT_EQ(g_fakeKernel.heapBlocks.size(), blocksBefore);
    EXPECT_EQ(Find(9), nullptr);
    EXPECT_NE(Insert(9, 9), nullptr);
}

}  // namespace
