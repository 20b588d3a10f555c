// The edition and feature printouts of the product information.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "product_info.h"

namespace {

// Suits only masks that let print_product_info return; those that end the process are tested in a
// child further down.
std::string printed(product_info info)
{
    testing::internal::CaptureStdout();
    print_product_info(info);
    return testing::internal::GetCapturedStdout();
}

std::string features(uint32_t mask)
{
    testing::internal::CaptureStdout();
    print_features(mask);
    return testing::internal::GetCapturedStdout();
}

TEST(Product, EditionIndexIsTheLowestSetBitUpToEight)
{
    // 0x0006 has bits 1 and 2 and gives 1. The result 9 stands for "no edition": it comes from an
    // empty mask and from a lowest bit above 8.
    struct {
        uint32_t mask;
        int index;
    } cases[] = {{0x0004, 2}, {0x0006, 1}, {0x0040, 6}, {0x0100, 8}, {0x0200, 9}, {0x8000, 9}, {0, 9}, {0x0001, 0}, {0xFFFF, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(product_edition_index(c.mask), c.index) << c.mask;
    EXPECT_STREQ(product_edition_name(5), "unknown");
    EXPECT_STREQ(product_edition_name(9), "unknown");
    EXPECT_STREQ(product_edition_name(6), "Taviro");
}

TEST(Product, PrintoutOfEditionAndFunctions)
{
    // 0x0105 sets bits 0, 2 and 8, and the three names follow in table order.
    product_info info{0x0004, 0x0105, "AB123456"};
    EXPECT_EQ(printed(info), std::string("Product Info:\nEdition:") + product_edition_name(2) +
                                 "\nSupported Functions:\n| PPP | DIY_VOICE | DATA_DOWNLOAD \n");
    info = {0, 0, ""};
    EXPECT_EQ(printed(info), "Product Info:\nEdition:unknown\nSupported Functions:\n\n");
}

TEST(Product, FeaturesInTableOrderFivePerLine)
{
    // Table order is not bit order: bit 2 is DATA_DOWNLOAD, printed last here. Nine names make one
    // line of five and one of four.
    EXPECT_EQ(features(0x1FF),
              "| PPP | 3G | LBS | DIY_VOICE | REMOTE_NOTIFICATION \n"
              "| REMOTE_CONNECT | REMOTE_UPGRADE | " + std::string("REMOTE_CONFIG") + " | DATA_DOWNLOAD \n");
    // exactly five: the newline after the fifth, then the final one
    EXPECT_EQ(features(0x10B | 0x20), "| PPP | 3G | LBS | DIY_VOICE | REMOTE_NOTIFICATION \n\n");
    EXPECT_EQ(features(0), "\n");
    // Bits above the ninth have no name and print nothing but the final newline.
    EXPECT_EQ(features(0xFFFFFE00u), "\n");
}

TEST(Product, LostEditionInformationEndsTheProcess)
{
    // All three masks have bit 0 set. The message shows the edition mask in decimal, so 0x0203
    // appears as 515.
    for (uint32_t mask : {0xFFFFu, 0x0001u, 0x0203u}) {
        product_info info{mask, 0x1FF, "AB123456"};
        std::string want = "Critical error: Product info lost< function:" + std::to_string(mask) + " >!!!!\n";
        // the text goes to standard output; nothing of the printout follows it
        testing::internal::CaptureStdout();
        // The call ends its process, so it runs in a child that writes to the same captured
        // output. Status 255 is what an exit code of -1 leaves in eight bits.
        pid_t pid = fork();
        if (pid == 0)
            print_product_info(info);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
        EXPECT_EQ(WEXITSTATUS(status), 255);
    }
}

TEST(Product, LanguageNames)
{
    EXPECT_STREQ(language_name(0), "mute");
    EXPECT_STREQ(language_name(2), "English");
    EXPECT_STREQ(language_name(3), "User");
    // Values past the last name must not index beyond the table.
    EXPECT_STREQ(language_name(4), "unknown");
    EXPECT_STREQ(language_name(255), "unknown");
}

}  // namespace
