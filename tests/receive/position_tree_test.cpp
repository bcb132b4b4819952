// The position tree against a plain vector doing the same insertions.
#include "receive/position_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Drives TPositionTree and ordinary vectors through the same seeded random insertions, then
// compares them position by position. Besides plain access by index, the tests cover searching by
// a predicate, the ranks of marked values, and reuse after Clear. The vectors serve as the simple
// model, so any disagreement points at the tree's bookkeeping of positions or marks.
struct TValue {
    explicit TValue(int v) : V(v) {} // no default constructor, as a table row has none
    int V;
};

// Insertions at random places (front, end and middle), across several node blocks.
TEST(PositionTree, InsertAndAtAgreeWithAVector) {
    TPositionTree<TValue> tree;
    std::vector<int> expected;
    std::vector<const TValue*> addresses;
    std::mt19937 rng(3);
    for (int n = 0; n < 20000; ++n) {
        // One insertion in five goes to the front and one to the end; the rest draw from size + 1
        // places, so both ends stay possible there too.
        const int where = n % 5 == 0   ? 0
                          : n % 5 == 1 ? static_cast<int>(expected.size())
                                       : static_cast<int>(rng() % (expected.size() + 1));
        const TValue& added = tree.Insert(where, TValue(n));
        EXPECT_EQ(added.V, n);
        expected.insert(expected.begin() + where, n);
        // The addresses are kept through all later insertions, so the tree must never move a value
        // once it is stored.
        addresses.push_back(&added);
    }
    ASSERT_EQ(tree.Size(), static_cast<int>(expected.size()));
    for (int i = 0; i < tree.Size(); ++i) {
        ASSERT_EQ(tree.At(i)->V, expected[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(tree.At(-1), nullptr);
    EXPECT_EQ(tree.At(tree.Size()), nullptr);
    // Values stay where they were put.
    for (int n = 0; n < static_cast<int>(addresses.size()); ++n) {
        ASSERT_EQ(addresses[static_cast<size_t>(n)]->V, n);
    }
    std::vector<int> visited;
    tree.ForEach([&](const TValue& value) { visited.push_back(value.V); });
    EXPECT_EQ(visited, expected);
}

// Kept sorted by inserting at the partition point, as the receive table does.
TEST(PositionTree, PartitionPointIsTheLowerBound) {
    TPositionTree<TValue> tree;
    std::vector<int> sorted;
    std::mt19937 rng(5);
    for (int n = 0; n < 5000; ++n) {
        const int value = static_cast<int>(rng() % 100000);
        // The predicate must hold for a leading run of values and fail for the rest, which the
        // sorted order guarantees. The result is the first position where it fails, so a repeated
        // value goes in front of its equals.
        const int at = tree.PartitionPoint([&](const TValue& v) { return v.V < value; });
        const auto expected = std::lower_bound(sorted.begin(), sorted.end(), value);
        ASSERT_EQ(at, expected - sorted.begin());
        const auto [found, position] =
            tree.LowerBound([&](const TValue& v) { return v.V < value; });
        ASSERT_EQ(position, at);
        // When every value is smaller, the position equals Size() and At gives null, so LowerBound
        // must return null as well.
        ASSERT_EQ(found, tree.At(at));
        // Inserting invalidates the iterator, so it has to come after the comparison with the
        // tree's position.
        sorted.insert(expected, value);
        tree.Insert(at, TValue(value));
    }
    EXPECT_EQ(tree.PartitionPoint([](const TValue&) { return true; }), tree.Size());
    EXPECT_EQ(tree.PartitionPoint([](const TValue&) { return false; }), 0);
}

// Marked values as a sequence of their own: ranks and positions agree with a vector of
// flags, after random insertions and after marking afresh.
TEST(PositionTree, MarkedValuesAgreeWithAVector) {
    TPositionTree<TValue> tree;
    std::vector<int> values;
    std::vector<bool> marked;
    std::mt19937 rng(11);
    // Rebuilds the expected ranks from the flags alone. MarkedBefore excludes the position itself,
    // so it is compared before that position is added to the list. With flags 0, 1, 1 the marked
    // positions are 1 and 2, and MarkedBefore(2) is 1.
    const auto check = [&](const char* stage) {
        std::vector<int> positions; // of the marked values, in order
        for (size_t i = 0; i < marked.size(); ++i) {
            const int position = static_cast<int>(i);
            ASSERT_EQ(tree.IsMarked(position), marked[i]) << stage << " at " << i;
            ASSERT_EQ(tree.MarkedBefore(position), static_cast<int>(positions.size()))
                << stage << " before " << i;
            if (marked[i]) {
                positions.push_back(position);
            }
        }
        ASSERT_EQ(tree.MarkedCount(), static_cast<int>(positions.size())) << stage;
        EXPECT_EQ(tree.MarkedBefore(tree.Size()), tree.MarkedCount()) << stage;
        for (size_t rank = 0; rank < positions.size(); ++rank) {
            ASSERT_EQ(tree.PositionOfMarked(static_cast<int>(rank)), positions[rank])
                << stage << " rank " << rank;
        }
        EXPECT_EQ(tree.PositionOfMarked(-1), -1);
        EXPECT_EQ(tree.PositionOfMarked(tree.MarkedCount()), -1);
        EXPECT_FALSE(tree.IsMarked(tree.Size()));
    };
    // With no values the loops do nothing, so this exercises the limits: a count of 0, -1 for rank
    // 0, and false for position 0.
    check("empty");
    for (int n = 0; n < 6000; ++n) {
        const int where = static_cast<int>(rng() % (values.size() + 1));
        const bool mark = rng() % 3 == 0;
        tree.Insert(where, TValue(n), mark);
        values.insert(values.begin() + where, n);
        marked.insert(marked.begin() + where, mark);
    }
    check("inserted");
    // Remark replaces the marks given at insertion instead of adding to them: 14 ends up unmarked
    // and 15 marked, whatever they had before.
    tree.Remark([](const TValue& value) { return value.V % 7 != 0; });
    for (size_t i = 0; i < values.size(); ++i) {
        marked[i] = values[i] % 7 != 0;
    }
    check("remarked");
    tree.Remark([](const TValue&) { return false; });
    marked.assign(marked.size(), false);
    check("none marked");
    // Values stay as they were.
    for (int i = 0; i < tree.Size(); ++i) {
        ASSERT_EQ(tree.At(i)->V, values[static_cast<size_t>(i)]);
    }
}

TEST(PositionTree, ClearEmptiesAndTheTreeIsUsableAgain) {
    TPositionTree<TValue> tree;
    for (int n = 0; n < 5000; ++n) {
        tree.Insert(0, TValue(n));
    }
    tree.Clear();
    EXPECT_EQ(tree.Size(), 0);
    EXPECT_EQ(tree.At(0), nullptr);
    int visits = 0;
    tree.ForEach([&](const TValue&) { ++visits; });
    EXPECT_EQ(visits, 0);
    // Inserting at 0 twice puts 6 ahead of 7, which shows that positions start afresh after Clear.
    tree.Insert(0, TValue(7));
    tree.Insert(0, TValue(6));
    EXPECT_EQ(tree.At(0)->V, 6);
    EXPECT_EQ(tree.At(1)->V, 7);
}

} // namespace
