/*
 * Checks, from a table, the sentence shown for a crash report that couldn't be sent: its closing
 * dots become one full stop, and a note about asking again follows only while the report is
 * pending.
 */
#include <gtest/gtest.h>

#include "server/routes_crash.h"

namespace tickreel::server {
namespace {

TEST(CrashRoutes, AFailedSendEndsInOneFullStopAndSaysWhenItIsAskedAgain) {
    struct Case {
        crashreport::SendFailure failure;
        bool pending;
        std::string sentence;
    };
    // The last row has a true flag in the failure but isn't pending, and gets no note, so pending
    // alone decides.
    const Case cases[] = {
        {{"Too big", false}, false, "Too big."},
        {{"Down for a bit...", true}, true, "Down for a bit. It's asked about again at the next start."},
        {{"The server answered 500; try again later", true},
         true,
         "The server answered 500; try again later. It's asked about again at the next start."},
        {{"There's no crash to report", false}, false, "There's no crash to report."},
        {{"The report is being sent already", true}, false, "The report is being sent already."},
    };
    for (const auto& k : cases) EXPECT_EQ(failed_send_sentence(k.failure, k.pending), k.sentence);
}

}  // namespace
}  // namespace tickreel::server
