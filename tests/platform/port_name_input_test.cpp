/*
 * Passes texts as they might be typed through CheckPortName and compares the trimmed name, the
 * exact message and Ok() for each.
 */
#include "platform/port_name_input.h"

#include <gtest/gtest.h>

#include <string>

// The rule the window's port box and pelmora-dump's --port share.
TEST(PortNameInput, TrimsAndChecks) {
    // Text is a std::string so that a row can hold zero bytes. A null Problem means accepted. Name
    // is compared in refused rows too: " XCOM3" is trimmed to "XCOM3" and then refused.
    struct Case {
        std::string Text;
        std::string Name;
        const char* Problem;
    } cases[] = {
        {"COM3", "COM3", nullptr},
        {" \t\x01"
         "COM12\r\n ",
         "COM12", nullptr},
        {"COM 3", "COM 3", nullptr}, // inner blanks stay
        {"COM", "COM", nullptr},     // the port is what refuses it
        {"COMX", "COMX", nullptr},
        {"", "", "Communication port is not selected"},
        {" \t\r\n ", "", "Communication port is not selected"},
        {std::string("\0\0", 2), "", "Communication port is not selected"},
        {"com3", "com3", "Incorrect name of COM port"},
        {" XCOM3", "XCOM3", "Incorrect name of COM port"},
        {"/dev/ttyS0", "/dev/ttyS0", "Incorrect name of COM port"},
        {"\xC3\x9C"
         "COM1",
         "\xC3\x9C"
         "COM1",
         "Incorrect name of COM port"}, // above 127 is kept
    };
    for (const Case& c : cases) {
        const platform::TPortNameInput input = platform::CheckPortName(c.Text);
        EXPECT_EQ(input.Name, c.Name) << c.Text;
        if (c.Problem) {
            ASSERT_NE(input.Problem, nullptr) << c.Text;
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(input.Problem, c.Problem) << c.Text;
        } else {
            EXPECT_EQ(input.Problem, nullptr) << c.Text;
        }
        EXPECT_EQ(input.Ok(), c.Problem == nullptr) << c.Text;
    }
}
