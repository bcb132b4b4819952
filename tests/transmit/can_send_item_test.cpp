#include "platform/tick.h"
#include "transmit/can_send_item.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<uint8_t, 8>;

struct TFields {
    int32_t SendType, Period;
    bool Active;
    uint32_t Id;
    bool IsRequest;
    int32_t Dlc;
    Bytes Data;
    std::string Caption;
};

TFields FieldsOf(const TCanSendItem& item) {
    return {item.SendType,        item.Period,    item.Active,     item.Frame.Id,
            item.Frame.IsRequest, item.Frame.Dlc, item.Frame.Data, item.Caption};
}

void ExpectFields(const TFields& got, const TFields& want, const std::string& context) {
    EXPECT_EQ(got.SendType, want.SendType) << context;
    EXPECT_EQ(got.Period, want.Period) << context;
    EXPECT_EQ(got.Active, want.Active) << context;
    EXPECT_EQ(got.Id, want.Id) << context;
    EXPECT_EQ(got.IsRequest, want.IsRequest) << context;
    EXPECT_EQ(got.Dlc, want.Dlc) << context;
    EXPECT_EQ(got.Data, want.Data) << context;
    EXPECT_EQ(got.Caption, want.Caption) << context;
}

TEST(CanSendItem, NewEntryAndSendTypeNames) {
    TCanSendItem item;
    ExpectFields(FieldsOf(item), {0, 0, false, 0, false, 0, {}, ""}, "new");
    EXPECT_FALSE(item.Frame.IsStandard);
    EXPECT_EQ(item.Count, 0);
    EXPECT_EQ(item.LastSendTime, 0u);
    EXPECT_EQ(item.Tag, 0u);

    const std::pair<int32_t, const char*> names[] = {
        {0, "Single"}, {1, "Periodic"}, {2, "OnRequest"}, {3, "Unknown"}, {-1, "Unknown"}};
    for (auto [type, name] : names) {
        item.SendType = type;
        EXPECT_EQ(item.GetSendTypeName(), name) << type;
    }
}

TEST(CanSendItem, ToTextWritesTheEightFields) {
    TCanSendItem rpm;
    rpm.SendType = 1;
    rpm.Period = 100;
    rpm.Active = true;
    rpm.Frame.Id = 0x123;
    rpm.Frame.Dlc = 3;
    rpm.Frame.Data = {0x01, 0xA2, 0xFF, 0x44, 0x55, 0x66, 0x77, 0x88}; // bytes past Dlc unwritten
    rpm.Caption = "Engine RPM";
    EXPECT_EQ(rpm.ToText(), "1;64;1;123;0;3;01A2FF;Engine RPM;");

    TCanSendItem remote;
    remote.Frame.Id = 0x7FF;
    remote.Frame.IsRequest = true;
    EXPECT_EQ(remote.ToText(), "0;0;0;7FF;1;0;;;");

    TCanSendItem big;
    big.SendType = 2;
    big.Period = 0x3E8;
    big.Frame.Id = 0x1FFFFFFF;
    big.Frame.Dlc = 8;
    big.Frame.Data = {0, 1, 2, 3, 4, 5, 6, 0xAB};
    EXPECT_EQ(big.ToText(), "2;3E8;0;1FFFFFFF;0;8;00010203040506AB;;");
}

TEST(CanSendItem, FromTextAcceptsAndRejects) {
    const Bytes none{};
    const struct {
        const char* Line;
        std::optional<TFields> Want; // nothing: rejected
    } cases[] = {
        {"1;64;1;123;0;3;01A2FF;Engine RPM;",
         TFields{1, 100, true, 0x123, false, 3, Bytes{1, 0xA2, 0xFF}, "Engine RPM"}},
        {"0;0;0;7FF;1;0;;;", TFields{0, 0, false, 0x7FF, true, 0, none, ""}},
        {"", std::nullopt},
        {";0;0;1;0;0;;;", std::nullopt},  // empty type
        {"3;0;0;1;0;0;;;", std::nullopt}, // unknown type
        {"02;0;0;1;0;0;;;", TFields{2, 0, false, 1, false, 0, none, ""}},
        {"1;-5;1;1;0;0;;;", std::nullopt},       // a sign is no hex digit
        {"1;FFFFFFFF;1;1;0;0;;;", std::nullopt}, // reads as -1
        {"1;3e8;1;1;0;0;;;", TFields{1, 1000, true, 1, false, 0, none, ""}},
        {"1;3 e8;1;1;0;0;;;", std::nullopt},     // blank inside a number
        {"1;0x10;1;1;0;0;;;", std::nullopt},     // prefix
        {"1;;1;1;0;0;;;", std::nullopt},         // empty period
        {"0;0;0;80000000;0;0;;;", std::nullopt}, // bit 31 set
        {"0;0;0;1FFFFFFF;0;0;;;", TFields{0, 0, false, 0x1FFFFFFF, false, 0, none, ""}},
        {"0;0;0;0000000001;0;0;;;", TFields{0, 0, false, 1, false, 0, none, ""}}, // leading zeros
        {"0;0;0;100000000;0;0;;;", std::nullopt}, // more than 32 bits
        {"0;0;0;;0;0;;;", std::nullopt},          // empty identifier
        {"0;0;0;1;0;9;;;", std::nullopt},
        {"0;0;0;1;0;;;;", std::nullopt}, // empty length
        {"0;0;0;1;0;8;0102030405060708;;",
         TFields{0, 0, false, 1, false, 8, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, ""}},
        // Flags are true only for the value 1.
        {"0;0;01;1;001;0;;;", TFields{0, 0, true, 1, true, 0, none, ""}},
        {"0;0;2;1;x;0;;;", TFields{0, 0, false, 1, false, 0, none, ""}},
        {"0;0;;1;;0;;;", TFields{0, 0, false, 1, false, 0, none, ""}},
        // The line may end inside the data field.
        {"2;0;1;100;0;2;AB", TFields{2, 0, true, 0x100, false, 2, Bytes{0xAB}, ""}},
        {"2;0;1;100;0;2", TFields{2, 0, true, 0x100, false, 2, none, ""}},
        // Data: a bad pair gives 0, more than eight bytes are ignored, a last odd digit too.
        {"0;0;0;1;0;2;0GFF;x;", TFields{0, 0, false, 1, false, 2, Bytes{0, 0xFF}, "x"}},
        {"0;0;0;1;0;8;00112233445566778899;x;",
         TFields{0, 0, false, 1, false, 8, Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                 "x"}},
        {"0;0;0;1;0;2;abC;x;", TFields{0, 0, false, 1, false, 2, Bytes{0xAB}, "x"}},
        {"0;0;0;1;0;4;01;x;", TFields{0, 0, false, 1, false, 4, Bytes{1}, "x"}},
        // The caption is the rest of the line less one trailing ";".
        {"0;0;0;1;0;0;;a;b;", TFields{0, 0, false, 1, false, 0, none, "a;b"}},
        {"0;0;0;1;0;0;;a;b", TFields{0, 0, false, 1, false, 0, none, "a;b"}},
        {"0;0;0;1;0;0;;x;;", TFields{0, 0, false, 1, false, 0, none, "x;"}},
        {"0;0;0;1;0;0;;;;", TFields{0, 0, false, 1, false, 0, none, ";"}},
        {"0;0;0;1;0;0;; spaced  ;", TFields{0, 0, false, 1, false, 0, none, " spaced  "}},
    };
    for (const auto& c : cases) {
        TCanSendItem item;
        bool ok = item.FromText(c.Line);
        ASSERT_EQ(ok, c.Want.has_value()) << c.Line;
        if (ok)
            ExpectFields(FieldsOf(item), *c.Want, c.Line);
    }
}

// Data longer than the DLC: the note counts the bytes in the singular for one.
TEST(CanSendItem, FromTextNotesDataBeyondTheDlc) {
    const struct {
        const char* Line;
        const char* Note;
    } cases[] = {
        {"0;0;0;123;0;0;11;x;", "the data hold 1 byte for DLC 0: only 0 are kept"},
        {"0;0;0;123;0;1;1122;x;", "the data hold 2 bytes for DLC 1: only 1 is kept"},
        {"0;0;0;123;0;2;112233;x;", "the data hold 3 bytes for DLC 2: only 2 are kept"},
    };
    for (const auto& c : cases) {
        TCanSendItem item;
        std::string note;
        EXPECT_TRUE(item.FromText(c.Line, note)) << c.Line;
        EXPECT_EQ(note, c.Note) << c.Line;
    }
}

TEST(CanSendItem, FromTextTouchesNeitherStandardFlagNorCounters) {
    TCanSendItem item;
    item.Frame.IsStandard = true;
    item.Count = 5;
    item.Tag = 0x10003;
    item.LastSendTime = 77;
    item.Frame.Data.fill(0xEE);
    ASSERT_TRUE(item.FromText("1;A;1;12;0;2;1122;c;"));
    EXPECT_TRUE(item.Frame.IsStandard);
    EXPECT_EQ(item.Count, 5);
    EXPECT_EQ(item.Tag, 0x10003u);
    EXPECT_EQ(item.LastSendTime, 77u);
    EXPECT_EQ(item.Frame.Data, (Bytes{0x11, 0x22})); // the other six bytes are cleared
}

TEST(CanSendItem, TextRoundTrips) {
    const Bytes none{};
    const TFields entries[] = {
        {1, 100, true, 0x123, false, 3, Bytes{1, 0xA2, 0xFF}, "Engine RPM"},
        {0, 0, false, 0x7FF, true, 0, none, ""},
        {2, 0x7FFFFFFF, true, 0x1FFFFFFF, false, 8, Bytes{8, 7, 6, 5, 4, 3, 2, 1}, "a;b"},
        {1, 1, false, 0, true, 1, Bytes{0x5A}, ";"},
        {0, 5, true, 0x7FFFFFFF, false, 0, none, "ends with;"},
        {0, 5, true, 1, false, 0, none, "\xE4\xF6\xFC 8-bit"},
    };
    for (const auto& e : entries) {
        TCanSendItem item;
        item.SendType = e.SendType;
        item.Period = e.Period;
        item.Active = e.Active;
        item.Frame.Id = e.Id;
        item.Frame.IsRequest = e.IsRequest;
        item.Frame.Dlc = e.Dlc;
        item.Frame.Data = e.Data;
        item.Caption = e.Caption;
        std::string text = item.ToText();
        TCanSendItem back;
        ASSERT_TRUE(back.FromText(text)) << text;
        ExpectFields(FieldsOf(back), e, text);
        EXPECT_EQ(back.ToText(), text);
    }

    // Only the first Dlc bytes travel.
    TCanSendItem two;
    two.Frame.Dlc = 2;
    two.Frame.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    TCanSendItem back;
    back.Frame.Data.fill(0x99);
    ASSERT_TRUE(back.FromText(two.ToText()));
    EXPECT_EQ(back.Frame.Data, (Bytes{1, 2}));
}

TEST(CanSendItem, SendHandsOverItsOwnFrameThenStampsCountsAndNotifies) {
    TCanSendItem item;
    item.Tag = 0x20005;
    std::vector<std::pair<int32_t, uint32_t>> notes;
    item.OnCountChanged = [&](int32_t count, uint32_t tag) { notes.emplace_back(count, tag); };

    item.Send(); // without OnSend: nothing at all
    EXPECT_EQ(item.Count, 0);
    EXPECT_EQ(item.LastSendTime, 0u);
    EXPECT_TRUE(notes.empty());

    TCanFrame* seen = nullptr;
    uint32_t tickInSend = 0;
    item.OnSend = [&](TCanFrame& frame, const TSendRequest&) {
        seen = &frame;
        frame.TimeStamp = 1234; // the receiver may change the entry's frame
        tickInSend = platform::GetTickCount();
        platform::Sleep(20); // the stamp must be read after OnSend has returned
        return true;
    };
    item.Send();
    EXPECT_EQ(seen, &item.Frame);
    EXPECT_EQ(item.Frame.TimeStamp, 1234u);
    EXPECT_GE(item.LastSendTime - tickInSend, 15u);
    EXPECT_LT(item.LastSendTime - tickInSend, 5000u);
    item.OnSend = [](TCanFrame&, const TSendRequest&) { return true; };
    item.Send();
    EXPECT_EQ(item.Count, 2);
    EXPECT_EQ(notes, (std::vector<std::pair<int32_t, uint32_t>>{{1, 0x20005}, {2, 0x20005}}));

    item.ResetCount();
    EXPECT_EQ(item.Count, 0);
    EXPECT_EQ(notes.back(), (std::pair<int32_t, uint32_t>{0, 0x20005}));
}

TEST(CanSendItem, SetPeriodAndAssign) {
    TCanSendItem item;
    for (auto [value, want] : {std::pair{0, 1}, {-7, 1}, {1, 1}, {250, 250}}) {
        item.SetPeriod(value);
        EXPECT_EQ(item.Period, want) << value;
    }

    TCanSendItem source;
    source.Caption = "copy me";
    source.Frame = {0x321, 4, {9, 8, 7, 6, 5, 4, 3, 2}, true, true, 555};
    source.SendType = 1;
    source.Period = 20;
    source.Active = true;
    source.Count = 9;
    source.Tag = 3;
    source.LastSendTime = 99;
    source.OnSend = [](TCanFrame&, const TSendRequest&) { return true; };
    source.OnCountChanged = [](int32_t, uint32_t) {};

    TCanSendItem copy;
    copy.Assign(source);
    ExpectFields(FieldsOf(copy), FieldsOf(source), "assign");
    EXPECT_TRUE(copy.Frame.IsStandard);
    EXPECT_EQ(copy.Frame.TimeStamp, 555u);
    EXPECT_EQ(copy.Count, 0);
    EXPECT_EQ(copy.Tag, 0u);
    EXPECT_EQ(copy.LastSendTime, 0u);
    EXPECT_FALSE(copy.OnSend);
    EXPECT_FALSE(copy.OnCountChanged);
}

} // namespace
