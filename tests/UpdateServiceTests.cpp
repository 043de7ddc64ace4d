/*
 * Drives the update service against a loopback server and checks the outcome it publishes for a
 * given answer, address or configuration. A test sets the server's response; checkOnce then builds
 * a service, starts its worker and polls the state until it leaves checking. Services built this
 * way stay out of the per-process registry, so one slug can be checked again and again, and only
 * the registry test goes through serviceFor. An answer that cannot be read has to end as failed,
 * not as upToDate. The last tests time the start, the reading deadline and the destruction against
 * a slow or stalled server.
 */
#include <gtest/gtest.h>

#include "OrvendalUpdateService.h"
#include "support/LoopbackHttpServer.h"

#if defined (__GLIBC__)
 #include <pthread.h>
#endif

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace OrvendalUpdate;
using Response = LoopbackHttpServer::Response;

namespace
{

constexpr auto manifestPath = "/updates/kestrune.json";

// latestStableJson goes in as raw JSON, so the caller supplies the quotes around a string. That
// lets a test put a bare number such as 1.03 in the same place.
juce::String manifest (const juce::String& product, const juce::String& latestStableJson)
{
    return "{ \"product\": \"" + product + "\", \"latestStable\": " + latestStableJson + " }";
}

ProductConfig configFor (const juce::String& slug, const juce::String& manifestUrl,
                         const juce::String& currentVersion = "1.0.2")
{
    // The release notes are never fetched by the check; the address only has to be set.
    return { slug, manifestUrl, "http://127.0.0.1:9/kestrune-release-notes.html", currentVersion };
}

// Waits, within a bound, for the worker to publish; gives back whatever the state is by then.
int waitForOutcome (const Service& service, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    // Expects startCheck to have been called, since an idle service ends the loop at once. No
    // messages are dispatched here, so the worker has to publish without help from a message loop.
    while (service.state.load() == State::checking && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);

    // After a timeout this is still checking, which is none of the outcomes that the tests expect
    // from here.
    return service.state.load();
}

// Watches the server's side to learn when the worker has got through, because the service's state
// stays at checking all along. The server's count adds up over a whole test, so callers pass the
// running total.
bool waitForRequests (const LoopbackHttpServer& server, int count, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (server.getRequestCount() < count && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);

    return server.getRequestCount() >= count;
}

double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// Runs one check of a service of its own (outside the process registry) and returns its outcome.
int checkOnce (const ProductConfig& config)
{
    // A new service for each call, because an outcome is final and a second startCheck on the same
    // one is refused. It is destroyed on return, after its outcome has been read.
    Service service (config);
    EXPECT_TRUE (startCheck (service));
    return waitForOutcome (service);
}

// JSON allows spaces around its tokens, so these change the size of a body without changing what
// it says.
juce::String spaces (int count)
{
    return juce::String::repeatedString (" ", count);
}

// A body of raw bytes, which need not be UTF-8.
Response bytes (const char* data, size_t size)
{
    Response response;
    // Appended by size and not as text, so a zero byte in the middle is kept.
    response.body.append (data, size);
    return response;
}

Response bytes (const char* text)
{
    // Measures up to the first zero byte; a body that contains one needs the other overload.
    return bytes (text, std::strlen (text));
}

#if defined (__GLIBC__)
// Secondary threads get 512 KB of stack by default on some systems, against 8 MB here; this makes
// 512 KB the default for threads created while it lives.
class SmallDefaultThreadStack
{
public:
    SmallDefaultThreadStack()
    {
        // On success previous holds an attribute object that the destructor must both restore and
        // destroy. On failure it holds nothing usable, hence the flag.
        saved = pthread_getattr_default_np (&previous) == 0;

        pthread_attr_t small;
        pthread_attr_init (&small);
        pthread_attr_setstacksize (&small, 512 * 1024);
        // Affects threads created from now on without a stack size of their own; those already
        // running keep theirs. The values are copied, so small can be destroyed straight away.
        applied = pthread_setattr_default_np (&small) == 0;
        pthread_attr_destroy (&small);
    }

    ~SmallDefaultThreadStack()
    {
        if (saved)
        {
            // The default belongs to the whole process, so leaving it changed would shrink the
            // stacks of threads that later tests create.
            pthread_setattr_default_np (&previous);
            pthread_attr_destroy (&previous);
        }
    }

    // Both are needed: a default that could not be saved could not be put back either.
    bool isApplied() const noexcept { return applied && saved; }

private:
    pthread_attr_t previous;
    bool saved = false, applied = false;
};
#endif

// Gives each test a server of its own, so request counts start at zero. As a member, the server
// also outlives the services that a test body creates, whose workers may still be blocked on it.
class UpdateCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isListening());
    }

    LoopbackHttpServer server;
};

} // namespace

//==============================================================================
TEST (UpdateVersion, ParsesThreeDecimalPiecesAndNothingElse)
{
    struct Case { const char* text; std::optional<Version> expected; };

    // The accepted rows set the bounds: outer whitespace is dropped, a single v or V may come
    // first, leading zeros do not count (01.002.0003 is 1.2.3) and a piece may have nine digits.
    // Ten digits are refused, so an accepted piece is at most 999999999 and fits a 32-bit int. The
    // refused rows cover missing and surplus pieces, signs, suffixes and spaces inside the
    // version.
    const Case cases[] {
        { "1.0.2",            Version { 1, 0, 2 } },
        { "v1.0.3",           Version { 1, 0, 3 } },
        { "V2.10.0",          Version { 2, 10, 0 } },
        { " \t1.0.2\r\n ",    Version { 1, 0, 2 } },
        { "  v1.2.3  ",       Version { 1, 2, 3 } },
        { "01.002.0003",      Version { 1, 2, 3 } },
        { "123456789.0.999999999", Version { 123456789, 0, 999999999 } },

        { "",                 std::nullopt },
        { "   ",              std::nullopt },
        { "v",                std::nullopt },
        { "vv1.0.2",          std::nullopt },
        { "v 1.0.2",          std::nullopt },
        { "1.0",              std::nullopt },
        { "1.0.2.3",          std::nullopt },
        { "1..2",             std::nullopt },
        { "1.0.",             std::nullopt },
        { ".1.0",             std::nullopt },
        { "1.0.a",            std::nullopt },
        { "1.0.2-beta",       std::nullopt },
        { "+1.0.2",           std::nullopt },
        { "1.+0.2",           std::nullopt },
        { "-1.0.2",           std::nullopt },
        { "1. 0.2",           std::nullopt },
        { "1.0.1234567890",   std::nullopt },
        { "1.0.2 beta",       std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseVersion (juce::CharPointer_UTF8 (c.text));

        // Stops on a mismatch, so the values below are read only when both sides have one.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value());

        if (parsed.has_value())
        {
            EXPECT_EQ (parsed->major, c.expected->major);
            EXPECT_EQ (parsed->minor, c.expected->minor);
            EXPECT_EQ (parsed->patch, c.expected->patch);
        }
    }
}

TEST (UpdateVersion, RejectsDigitsOutsideAscii)
{
    // Arabic-Indic digits one, zero, two: digits to Unicode, not to a version number.
    EXPECT_FALSE (parseVersion (juce::CharPointer_UTF8 ("\xd9\xa1.\xd9\xa0.\xd9\xa2")).has_value());
}

//==============================================================================
TEST_F (UpdateCheck, OutcomeFollowsTheManifest)
{
    // A manifest whose closing brace is the last byte of what the worker may read.
    const auto fitting = manifest ("kestrune", "\"1.0.3\"");
    // The manifest is 50 bytes, so 16334 spaces go in front of it and the brace becomes byte
    // 16384. A reader that stopped one byte early would lose the brace and fail.
    const auto fillsTheLimit = spaces (16384 - fitting.length()) + fitting;

    juce::MemoryBlock garbage;
    // 3000 times 6 bytes is 18000, which is over the size limit as well. The 11-byte row below has
    // bad UTF-8 at a size that is allowed.
    for (int i = 0; i < 3000; ++i)
        garbage.append ("\xff\xfe\xf0\x80\x00\xc3", 6);

    // The part that arrives is a complete manifest, but the transfer broke off.
    const auto valid = manifest ("kestrune", "\"1.0.3\"");
    // 150 bytes in all, of which the first 50 arrive. Any outcome but failed would mean that a
    // partial body had been taken for the whole.
    auto cutShort = Response::text (valid + spaces (100));
    cutShort.closeAfterBytes = valid.getNumBytesAsUTF8();

    Response binary;
    binary.body = garbage;

    struct Case
    {
        const char* name;
        Response response;
        const char* currentVersion;
        int expected;
    };

    // Pieces are compared as numbers, from major down: 1.0.10 beats 1.0.9 although it sorts lower
    // as text, and 2.0.0 beats 1.99.99. The product has to match the slug exactly, case included.
    // In the zero byte row, 52 counts the 50-byte manifest, the zero and one byte after it that is
    // not valid UTF-8 but does no harm there.
    const Case cases[] {
        { "newer",                   Response::text (manifest ("kestrune", "\"1.0.3\"")),  "1.0.2",   State::updateAvailable },
        { "equal",                   Response::text (manifest ("kestrune", "\"1.0.2\"")),  "1.0.2",   State::upToDate },
        { "older",                   Response::text (manifest ("kestrune", "\"1.0.1\"")),  "1.0.2",   State::upToDate },
        { "pieces compare as numbers", Response::text (manifest ("kestrune", "\"1.0.10\"")), "1.0.9", State::updateAvailable },
        { "major decides first",     Response::text (manifest ("kestrune", "\"2.0.0\"")),  "1.99.99", State::updateAvailable },
        { "v prefix and spaces",     Response::text (manifest ("kestrune", "\" v1.0.3 \"")), "1.0.2", State::updateAvailable },
        { "product differs in case", Response::text (manifest ("Kestrune", "\"1.0.3\"")),  "1.0.2",   State::failed },
        { "latestStable a number",   Response::text (manifest ("kestrune", "1.03")),       "1.0.2",   State::failed },
        { "latestStable invalid",    Response::text (manifest ("kestrune", "\"1.0.3-beta\"")), "1.0.2", State::failed },
        { "latestStable missing",    Response::text ("{ \"product\": \"kestrune\" }"),     "1.0.2",   State::failed },
        { "array, not object",       Response::text ("[" + manifest ("kestrune", "\"1.0.3\"") + "]"), "1.0.2", State::failed },
        { "not JSON",                Response::text ("latestStable=1.0.3"),                "1.0.2",   State::failed },
        { "empty body",              Response::text (""),                                  "1.0.2",   State::failed },
        { "HTML error page",         Response::text ("<html><body><h1>404 Not Found</h1></body></html>", 404, "text/html"),
                                                                                           "1.0.2",   State::failed },
        { "running version invalid", Response::text (manifest ("kestrune", "\"1.0.3\"")),  "1.0",     State::failed },
        { "exactly at the size limit", Response::text (fillsTheLimit),                     "1.0.2",   State::updateAvailable },
        { "one byte over the limit", Response::text (" " + fillsTheLimit),                 "1.0.2",   State::failed },
        { "megabyte body",           Response::text ("{ \"product\": \"kestrune\", \"notes\": \"" + spaces (1 << 20)
                                                     + "\", \"latestStable\": \"1.0.3\" }"), "1.0.2", State::failed },
        { "body cut short",          cutShort,                                             "1.0.2",   State::failed },
        { "binary, bad UTF-8",       binary,                                               "1.0.2",   State::failed },
        { "short bad UTF-8",         bytes ("\x5d\xf0\x5d\x7d\x74\x60\x7d\x7d\x7d\x60\x7d", 11), "1.0.2", State::failed },
        { "bad UTF-8 in a string",   bytes ("{ \"notes\": \"\xc3\x28\", \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" }"),
                                                                                           "1.0.2",   State::failed },
        { "UTF-8 in a string",       bytes ("{ \"notes\": \"caf\xc3\xa9 \xf0\x9d\x84\x9e\", \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" }"),
                                                                                           "1.0.2",   State::updateAvailable },
        { "zero byte ends the text", bytes ("{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" }\0\xff", 52),
                                                                                           "1.0.2",   State::updateAvailable },
    };

    int expectedRequests = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setResponse (c.response);

        EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath), c.currentVersion)), c.expected);
        // One request for each row, whatever its outcome: a failure is not retried, and an invalid
        // running version still costs a request.
        EXPECT_EQ (server.getRequestCount(), ++expectedRequests);
    }

    // The path goes out as configured, with no query added to it.
    EXPECT_EQ (server.getLastRequestLine(), "GET " + juce::String (manifestPath) + " HTTP/1.1");
}

TEST_F (UpdateCheck, DeeplyNestedManifestCannotOverflowASmallWorkerStack)
{
   #if defined (__GLIBC__)
    // Must exist before startCheck creates the worker, because a thread's stack size is settled at
    // its creation.
    SmallDefaultThreadStack smallStack;
    ASSERT_TRUE (smallStack.isApplied());

    // As deep as the size limit allows; all but the first hide brackets or quotes from a scan that
    // would read the text differently from the parser ('-' takes the next character as a number).
    const auto brackets = juce::String::repeatedString ("[", 16000);
    // These are 16000 to 16384 characters long and so within the size limit; something other than
    // their size has to get them refused. The fourth is 4 times 4096 characters, the last 4 plus
    // 16380.
    const juce::String bodies[] { brackets,
                                  "{ \"notes\": \"\\\"\", \"deep\": " + brackets,
                                  "['\"', " + brackets,
                                  juce::String::repeatedString ("[-],", 4096),
                                  "[-\"," + juce::String::repeatedString ("[", 16380) };

    for (const auto& body : bodies)
    {
        // Only the start of the body, as the whole of it would bury the failure message.
        SCOPED_TRACE (body.substring (0, 24));
        server.setResponse (Response::text (body));
        // A stack overflow would end the whole test program, so getting an outcome at all is
        // already half of what is tested.
        EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath))), State::failed);
    }

    // Nesting that a manifest may really have still parses.
    server.setResponse (Response::text ("{ \"product\": \"kestrune\", \"history\": [[{ \"v\": [\"1.0.1\"] }]], "
                                        "\"latestStable\": \"1.0.3\" }"));
    EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath))), State::updateAvailable);
   #else
    GTEST_SKIP() << "needs glibc to shrink the default thread stack";
   #endif
}

TEST_F (UpdateCheck, OnlyStrictJsonIsRead)
{
    // Surrounds the member with a manifest that is otherwise valid and newer, so a failed check
    // can only be due to the member.
    const auto withMember = [] (const juce::String& member)
    {
        return "{ \"product\": \"kestrune\", " + member + ", \"latestStable\": \"1.0.3\" }";
    };

    // The enclosing object counts as a level too: 63 arrays make 64 levels, the deepest accepted
    // here, and 64 arrays make 65.
    const auto nested = [] (int arrays)
    {
        return "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\", \"deep\": "
               + juce::String::repeatedString ("[", arrays) + juce::String::repeatedString ("]", arrays) + " }";
    };

    const std::pair<juce::String, bool> cases[] {
        { " \t\r\n{\"product\"\t:\r\n\"kestrune\" ,\"latestStable\" : \"1.0.3\"}\n ",               true },
        { "{ \"product\": \"kes\\u0074rune\", \"latestStable\": \"1.0.\\u0033\" }",                 true },
        { withMember ("\"notes\": \"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD834\\uDD1E\""),    true },
        { withMember ("\"n\": [-0, 0, 1e5, 1.0E-2, -12.5e+3, 7E0, 0.25]"),                         true },
        { withMember ("\"x\": [true, false, null, {}, [], \"\"]"),                                  true },
        { nested (63),                                                                              true },   // 64 levels

        { nested (64),                                                                              false },  // 65 levels
        { withMember ("\"n\": 01"),                                                                 false },
        { withMember ("\"n\": -01"),                                                                false },
        { withMember ("\"n\": [-]"),                                                                false },
        { withMember ("\"n\": -"),                                                                  false },
        { withMember ("\"n\": - 1"),                                                                false },
        { withMember ("\"n\": 1."),                                                                 false },
        { withMember ("\"n\": .5"),                                                                 false },
        { withMember ("\"n\": 1e"),                                                                 false },
        { withMember ("\"n\": +1"),                                                                 false },
        { withMember ("\"n\": [1, 2,]"),                                                            false },
        { "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\", }",                          false },
        { "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3",                               false },
        { "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" ",                            false },
        { withMember ("\"notes\": \"a\tb\""),                                                       false },
        { withMember ("\"notes\": \"a\x01\""),                                                      false },
        { withMember ("\"notes\": \"\\x41\""),                                                      false },
        { withMember ("\"notes\": \"\\u12\""),                                                      false },
        { "{ 'product': 'kestrune', 'latestStable': '1.0.3' }",                                     false },
        { "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" } x",                         false },
        { "{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" }{}",                         false },
        { "{ \"product\" \"kestrune\", \"latestStable\": \"1.0.3\" }",                            false },
        { "{ \"product\": \"kestrune\" \"latestStable\": \"1.0.3\" }",                            false },
        { withMember ("\"n\": True"),                                                               false },
        // Escapes that name half of a surrogate pair name no character.
        { withMember ("\"notes\": \"\\uD834\""),                                                   false },
        { withMember ("\"notes\": \"\\uDD1E\\uD834\""),                                            false },
        { withMember ("\"notes\": \"\\uD834\\u0041\""),                                            false },
        // A byte order mark is no part of the JSON text.
        { "\xef\xbb\xbf{ \"product\": \"kestrune\", \"latestStable\": \"1.0.3\" }",             false },
    };

    for (const auto& [body, read] : cases)
    {
        SCOPED_TRACE (body);
        server.setResponse (Response::text (body));
        // The running version is the default 1.0.2, so a body that is read correctly gives
        // updateAvailable. An upToDate would fail either kind of row.
        EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath))),
                   read ? State::updateAvailable : State::failed);
    }
}

TEST_F (UpdateCheck, NumbersPastTheirRangeNeitherWrapNorDisturbTheManifest)
{
    // The slug varies because product is itself a number in two of the rows, and the slug is what
    // it is compared with.
    struct Case
    {
        const char* name;
        const char* slug;
        juce::String body;
        int expected;
    };

    // The numbers sit around the limits. -9223372036854775809 is one below the smallest int64;
    // 1.7e308 still fits a double, whose largest value is about 1.797e308, while 1.8e308 does not.
    // Tiny values such as 1e-2147483648 are accepted, as they merely round to zero. The exponent
    // 4294967297 is 2 to the power of 32 plus 1, so wrapped to 32 bits it would pass for 1.
    const Case cases[] {
        { "huge numbers beside the versions", "kestrune",
          "{ \"product\": \"kestrune\", \"n\": [123456789012345678901234567890, -9223372036854775809, 1.7e308, "
          "-1e-99999999999, 1e-2147483648], \"latestStable\": \"1.0.3\" }", State::updateAvailable },
        // Past a double's range is no number a manifest can mean.
        { "a number past a double's range beside the versions", "kestrune",
          "{ \"product\": \"kestrune\", \"n\": [1e99999999999], \"latestStable\": \"1.0.3\" }", State::failed },
        { "a negative number past a double's range", "kestrune",
          "{ \"product\": \"kestrune\", \"n\": -1.8e308, \"latestStable\": \"1.0.3\" }", State::failed },
        { "latestStable a huge integer", "kestrune", manifest ("kestrune", "10000000000000000000003"), State::failed },
        { "latestStable a huge exponent", "kestrune", manifest ("kestrune", "1e4294967297"), State::failed },
        // 12345678901234567890 wrapped to 64 bits reads as -6101065172474983726.
        { "a product past int64 is not its wrapped value", "-6101065172474983726",
          "{ \"product\": 12345678901234567890, \"latestStable\": \"1.0.3\" }", State::failed },
        { "the largest int64 is still read exactly", "9223372036854775807",
          "{ \"product\": 9223372036854775807, \"latestStable\": \"1.0.3\" }", State::updateAvailable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setResponse (Response::text (c.body));
        EXPECT_EQ (checkOnce (configFor (c.slug, server.urlFor (manifestPath))), c.expected);
    }
}

TEST_F (UpdateCheck, ClosedPortFails)
{
    const auto port = LoopbackHttpServer::findClosedPort();
    ASSERT_GT (port, 0);

    // The connection itself fails here, and the worker still has to publish an outcome instead of
    // leaving the service at checking.
    EXPECT_EQ (checkOnce (configFor ("kestrune", "http://127.0.0.1:" + juce::String (port) + manifestPath)),
               State::failed);
}

TEST_F (UpdateCheck, IncompleteConfigurationFailsAtOnceWithoutARequest)
{
    // A good answer is waiting, so a check that went ahead in spite of the gap would succeed and
    // show up in the request count.
    server.setResponse (Response::text (manifest ("kestrune", "\"1.0.3\"")));
    const auto complete = configFor ("kestrune", server.urlFor (manifestPath));

    for (int emptied = 0; emptied < 4; ++emptied)
    {
        SCOPED_TRACE (emptied);
        // Copied anew in each round, so that just one field is empty at a time.
        auto config = complete;
        // The number in the trace is an index into this array: 0 is the slug, 1 the manifest
        // address, 2 the release notes address and 3 the running version.
        juce::String* fields[] { &config.slug, &config.manifestUrl, &config.releaseNotesUrl, &config.currentVersion };
        fields[emptied]->clear();

        Service service (config);
        EXPECT_FALSE (startCheck (service));
        EXPECT_EQ (service.state.load(), State::failed);  // set by the starter itself, not by a worker

        // failed is final too: a second start is refused instead of trying again.
        EXPECT_FALSE (startCheck (service));
        EXPECT_EQ (service.state.load(), State::failed);
    }

    EXPECT_EQ (server.getRequestCount(), 0);
}

//==============================================================================
TEST_F (UpdateCheck, OneServiceAndOneCheckPerSlug)
{
    // Builds the answer from the requested path, because two products are served in this test:
    // /updates/registry-one.json gives registry-one, which then matches the slug of the service
    // that asks.
    server.setHandler ([] (const juce::String& path)
    {
        const auto slug = path.fromLastOccurrenceOf ("/", false, false).upToFirstOccurrenceOf (".", false, false);
        return Response::text (manifest (slug, "\"1.0.3\""));
    });

    // The registry lasts as long as the process, so these slugs have to stay out of other tests. A
    // second user would find a service whose check is already over.
    const auto first = configFor ("registry-one", server.urlFor ("/updates/registry-one.json"));

    // Callers on several threads at once all get the one service, and exactly one of them starts it.
    std::vector<std::thread> callers;
    std::atomic<int> started { 0 };
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // threads have been joined.
    Service* seen[8] {};

    // i is captured by value because it goes on changing while the threads run.
    for (int i = 0; i < 8; ++i)
        callers.emplace_back ([&, i]
        {
            seen[i] = serviceFor (first);

            // True tells a caller that it was the one to start the check; the others are refused
            // whether the check is still running or already done.
            if (startCheck (*seen[i]))
                ++started;
        });

    for (auto& t : callers)
        t.join();

    auto* service = serviceFor (first);

    for (auto* s : seen)
        EXPECT_EQ (s, service);

    EXPECT_EQ (started.load(), 1);

    // The same slug with other strings is still the same service, keeping its first configuration.
    auto altered = first;
    altered.manifestUrl = server.urlFor ("/elsewhere.json");
    altered.currentVersion = "9.9.9";
    EXPECT_EQ (serviceFor (altered), service);
    EXPECT_EQ (service->config.manifestUrl, first.manifestUrl);
    EXPECT_EQ (service->config.currentVersion, "1.0.2");

    // Worked out with the running version 1.0.2 of the first configuration; with the altered 9.9.9
    // it would have been upToDate.
    EXPECT_EQ (waitForOutcome (*service), State::updateAvailable);
    EXPECT_FALSE (startCheck (*service));

    // Another slug: a service and a check of its own.
    auto* other = serviceFor (configFor ("registry-two", server.urlFor ("/updates/registry-two.json"), "1.0.3"));
    ASSERT_NE (other, service);
    EXPECT_TRUE (startCheck (*other));
    // This service runs version 1.0.3, the same as the answer, so it ends differently from the
    // first one. A state shared between the two would show here.
    EXPECT_EQ (waitForOutcome (*other), State::upToDate);

    // Ten calls of startCheck, eight of them from the threads, led to two requests.
    EXPECT_EQ (server.getRequestCount(), 2);
}

//==============================================================================
TEST_F (UpdateCheck, BodyStalledPastTheReadingDeadlineFails)
{
    // What arrives before the stall is a complete, valid manifest; only trailing padding is missing.
    const auto valid = manifest ("kestrune", "\"1.0.3\"");
    // The body is 2050 bytes, well within the size limit, and stops after 50. That leaves the
    // missing rest as the reason to fail.
    auto response = Response::text (valid + spaces (2000));
    response.stallAfterBytes = valid.getNumBytesAsUTF8();
    server.setResponse (response);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath))), State::failed);

    // Bounded by the 4000 ms reading deadline, not by the server.
    EXPECT_LT (millisecondsSince (start), 6500.0);
}

TEST_F (UpdateCheck, SlowTrickleCannotHoldTheWorkerPastTheReadingDeadline)
{
    // Fast enough never to look idle to the network layer, far too slow to finish in time:
    // 60 bytes every 200 ms of a 16000-byte body would take over 50 s.
    auto response = Response::text (manifest ("kestrune", "\"1.0.3\"") + spaces (16000));
    // At 16050 bytes the body is below the limit of 16384, so time and not size has to end the
    // check. About 1200 bytes come in within 4000 ms: the 50-byte manifest is complete long before
    // that, yet it must not be accepted without the rest.
    response.trickleBytes = 60;
    response.trickleIntervalMs = 200;
    server.setResponse (response);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (checkOnce (configFor ("kestrune", server.urlFor (manifestPath))), State::failed);
    EXPECT_LT (millisecondsSince (start), 6500.0);
}

TEST_F (UpdateCheck, StalledServerBlocksNeitherTheStarterNorDestruction)
{
    Response silent = Response::text (manifest ("kestrune", "\"1.0.3\""));
    silent.stallBeforeHeaders = true;

    Response halfSent = Response::text (manifest ("kestrune", "\"1.0.3\"") + spaces (2000));
    // Stops inside the manifest, which catches the worker while it reads the body; the silent
    // server catches it while it waits for the headers.
    halfSent.stallAfterBytes = 10;

    const std::pair<const char*, Response> cases[] { { "no answer", silent }, { "half a body", halfSent } };
    int expectedRequests = 0;

    for (const auto& [name, response] : cases)
    {
        SCOPED_TRACE (name);
        server.setResponse (response);

        // Held by pointer so that its destruction can be set off, and timed, at a chosen moment.
        auto service = std::make_unique<Service> (configFor ("kestrune", server.urlFor (manifestPath)));

        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (startCheck (*service));
        // A window starts the check from its timer callback, so the start must return without
        // waiting for the server.
        EXPECT_LT (millisecondsSince (startedAt), 500.0);

        // The worker is now blocked on the server and has published nothing.
        ASSERT_TRUE (waitForRequests (server, ++expectedRequests));
        EXPECT_EQ (service->state.load(), State::checking);

        // Within the 2000 ms stop timeout, without the worker being killed by force.
        const auto destroyedAt = juce::Time::getMillisecondCounterHiRes();
        // The destructor has to end a worker that is still waiting for data, since the stalled
        // server does nothing to release it.
        service.reset();
        EXPECT_LT (millisecondsSince (destroyedAt), 2500.0);
    }
}
