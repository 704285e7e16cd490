// Tagged-event measurement through the TCG2 protocol: the record's bytes,
// its release on every path, and the warning lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi_stub/tpm_measure.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace {

using quarn::fake::fake_firmware;
using quarn::fake::fake_tcg2;
using quarn::fake::service;

// Takes ints so that the tables can list plain numbers; each value is narrowed to one byte.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

// The + 1 copies the terminating zero too, because the record's text length counts it.
std::vector<uint8_t> with_text(std::vector<uint8_t> head, const char* text) {
    head.insert(head.end(), text, text + std::strlen(text) + 1);
    return head;
}

// The first word of a record is its whole length and the last word before the text is the text's
// length. For row 0, 26 fixed bytes plus the 12 characters of "Quarn initrd" and its zero give 13
// and 39; for row 1, 26 + 26 gives 52.
TEST(EfiTpmMeasure, RecordsOfBothRows) {
    const struct {
        uint32_t row;
        std::vector<uint8_t> record;
    } cases[] = {
        {0, with_text(bytes({39, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0,
                             0xec, 0x22, 0x3b, 0x8f, 13, 0, 0, 0}),
                      "Quarn initrd")},
        {1, with_text(bytes({52, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0,
                             0xed, 0x22, 0x3b, 0x8f, 26, 0, 0, 0}),
                      "LOADED_IMAGE::LoadOptions")},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        fake_tcg2 tcg2(fw);
        const char data[] = "measured bytes";
        // The event address is passed as 32 bits, so the data must lie low enough for the cast on
        // the next line to lose nothing.
        void* low = fw.low_copy(data, sizeof(data));
        auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low));
        EXPECT_EQ(quarn::measure_tagged_event(address, sizeof(data), c.row), EFI_SUCCESS);
        ASSERT_EQ(tcg2.events().size(), 1u);
        const auto& event = tcg2.events()[0];
        EXPECT_EQ(event.record, c.record) << c.row;
        EXPECT_EQ(event.flags, 0u);
        EXPECT_EQ(event.data_address, address);
        EXPECT_EQ(event.data_length, sizeof(data));
        EXPECT_EQ(fw.console_text(), "");
        // One allocation in the history and none still live means the record was freed after the
        // measurement.
        EXPECT_TRUE(fw.live_pool().empty());
        ASSERT_EQ(fw.pool_history().size(), 1u);
        EXPECT_EQ(fw.pool_history()[0].type, EfiLoaderData);
    }
}

// No fake_tcg2 is built here, so the call must give up before it allocates a record, and without a
// warning.
TEST(EfiTpmMeasure, WithoutTcg2NothingHappens) {
    fake_firmware fw;
    EXPECT_EQ(quarn::measure_tagged_event(0x1000, 16, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
}

// The failing service's status must come back unchanged, appear in the warning next to the row
// number, and leave no event logged. The AllocatePool row fails before a record exists, the other
// two after it was built.
TEST(EfiTpmMeasure, FailuresWarnAndFreeTheRecord) {
    const struct {
        service failing;
        EFI_STATUS status;
        uint32_t row;
        const char* line;
    } cases[] = {
        {service::Tcg2HashLogExtendEvent, EFI_DEVICE_ERROR, 0,
         "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n"},
        {service::Tcg2HashLogExtendEvent, EFI_INVALID_PARAMETER, 1,
         "EFI stub: WARNING: Failed to measure data for event 1: 0x80000002\r\n"},
        {service::AllocatePool, EFI_OUT_OF_RESOURCES, 1,
         "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n"},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        fake_tcg2 tcg2(fw);
        fw.fail_call(c.failing, 1, c.status);
        void* data = fw.low_alloc(4);
        auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
        EXPECT_EQ(quarn::measure_tagged_event(address, 4, c.row), c.status);
        EXPECT_EQ(fw.console_text(), c.line);
        EXPECT_TRUE(fw.live_pool().empty());
        EXPECT_TRUE(tcg2.events().empty());
    }
}

// Level 4 silences only the warning line; the caller still gets the error status.
TEST(EfiTpmMeasure, WarningIsSuppressedByQuiet) {
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    quarn::console_log_level = 4;
    fw.fail_call(service::Tcg2HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(quarn::measure_tagged_event(0, 0, 0), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console_text(), "");
}

}  // namespace
