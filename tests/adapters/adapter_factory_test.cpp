/*
 * Checks how CAdapterFactory lists adapter kinds and when it creates and destroys their adapters.
 * One test uses the built-in kinds; the others pass in recording kinds whose constructors and
 * destructors write to the shared Events list. Comparing that list shows both the order of
 * lifetimes and that name queries create nothing.
 */
#include "adapters/adapter_factory.h"
#include "adapters/adapter_serial.h"
#include "temp_program_dir.h"
#include "test_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kinds that record when their adapters are made and destroyed.
std::vector<std::string> Events;

// The number makes each instantiation a separate class with its own static name and creator, so
// several distinguishable kinds come from one definition.
template <int N> class TRecordedAdapter : public TTwoChannelAdapter {
public:
    TRecordedAdapter() { Events.push_back("create " + GetName()); }
    ~TRecordedAdapter() override { Events.push_back("destroy " + GetName()); }
    static std::string GetName() { return "Kind" + std::to_string(N); }
    static std::unique_ptr<CAdapterCustom> Create() { return std::make_unique<TRecordedAdapter>(); }
    static TAdapterKind Kind() { return {&GetName, &Create}; }
    std::string GetKindName() const override { return GetName(); }
};

class AdapterFactoryTest : public ::testing::Test {
protected:
    // Events outlives a single test, so entries left by an earlier one must go before the next
    // starts.
    void SetUp() override { Events.clear(); }
    TTempProgramDir Dir; // the Pelmora adapter's transmit list goes here
};

TEST_F(AdapterFactoryTest, OffersThePelmoraThenTheSlcanKind) {
    CAdapterFactory factory;
    EXPECT_EQ(factory.GetCount(), 2);
    EXPECT_EQ(factory.GetAdapterName(0), "Pelmora");
    EXPECT_EQ(factory.GetAdapterName(1), "slcan");
    // Index 2 equals the count and is the first one past the end.
    EXPECT_EQ(factory.GetAdapterName(2), "unknown");
    ASSERT_NE(factory.GetAdapterClass(0), nullptr);
    EXPECT_EQ(factory.GetAdapterClass(0)->GetName(), "Pelmora");

    CAdapterCustom* adapter = factory.GetAdapter(0);
    ASSERT_NE(adapter, nullptr);
    EXPECT_NE(dynamic_cast<CAdapterPelmora*>(adapter), nullptr);
    EXPECT_EQ(adapter->GetKindName(), "Pelmora");
    // A repeated request returns the same object, not a second adapter.
    EXPECT_EQ(factory.GetAdapter(0), adapter);

    CAdapterCustom* slcan = factory.GetAdapter(1);
    ASSERT_NE(slcan, nullptr);
    EXPECT_NE(dynamic_cast<CAdapterSlcan*>(slcan), nullptr);
    EXPECT_EQ(slcan->GetKindName(), "slcan");
    // Each kind keeps its own transmit list and offers its own rates.
    EXPECT_NE(slcan->GetSendList(0), adapter->GetSendList(0));
    std::vector<int32_t> rates;
    slcan->GetRateList(rates);
    EXPECT_EQ(rates, (std::vector<int32_t>{10000, 20000, 50000, 100000, 125000, 250000, 500000,
                                           800000, 1000000}));
    // The vector still holds the nine rates from the previous call, so being empty afterwards
    // proves that the call clears it.
    adapter->GetRateList(rates);
    EXPECT_TRUE(rates.empty());
}

TEST_F(AdapterFactoryTest, OutOfRangeIndexesGiveNothing) {
    CAdapterFactory factory({TRecordedAdapter<0>::Kind(), TRecordedAdapter<1>::Kind()});
    // Covers both sides of the valid range 0 to 1: just below, just above, far above and the
    // lowest 32-bit value.
    for (int32_t index : {-1, 2, 1000, INT32_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(factory.GetAdapterClass(index), nullptr);
        EXPECT_EQ(factory.GetAdapterName(index), "unknown");
        EXPECT_EQ(factory.GetAdapter(index), nullptr);
    }
    // A failed lookup must not create an adapter as a side effect.
    EXPECT_TRUE(Events.empty());
}

TEST_F(AdapterFactoryTest, NamesCreateNoAdapterAndFillNamesAppends) {
    CAdapterFactory factory({TRecordedAdapter<0>::Kind(), TRecordedAdapter<1>::Kind()});
    EXPECT_EQ(factory.GetCount(), 2);
    EXPECT_EQ(factory.GetAdapterName(1), "Kind1");
    // The entry placed beforehand shows that FillNames keeps what the list holds and adds the
    // names behind it.
    std::vector<std::string> names{"already there"};
    factory.FillNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"already there", "Kind0", "Kind1"}));
    EXPECT_TRUE(Events.empty());
}

TEST_F(AdapterFactoryTest, OneAdapterPerKindMadeOnFirstRequest) {
    {
        // The inner block ends the factory's life before the last check, which can then see the
        // destructor entries.
        CAdapterFactory factory({TRecordedAdapter<0>::Kind(), TRecordedAdapter<1>::Kind(),
                                 TRecordedAdapter<2>::Kind()});
        // Kind 1 is requested before kind 0, so creation order differs from index order and the
        // two cannot be confused.
        CAdapterCustom* second = factory.GetAdapter(1);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->GetKindName(), "Kind1");
        EXPECT_EQ(factory.GetAdapter(1), second);
        CAdapterCustom* first = factory.GetAdapter(0);
        EXPECT_NE(first, second);
        EXPECT_EQ(Events, (std::vector<std::string>{"create Kind1", "create Kind0"}));
        // Drops the creation entries, leaving just what the factory's destruction records.
        Events.clear();
    }
    // Destroyed in index order; the kind never asked for has no adapter to destroy.
    EXPECT_EQ(Events, (std::vector<std::string>{"destroy Kind0", "destroy Kind1"}));
}

} // namespace
