#include <support/PrivateKeyring.h>
#include <support/TempHome.h>

#include <engine/services/AccountService.h>
#include <platform/TokenStore.h>

#include <csignal>
#include <cstdlib>

namespace
{
// Every test gets a session bus and a keyring of its own inside its temporary home.
class SessionToken : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (keyring.start (home));
    }

    // The items of the keyring that hold the session token, as secret-tool finds them.
    int storedItems() const
    {
        const auto found = keyring.secretTool ({ "search", "--all", "service", qmPellar::tokenService,
                                                 "account", qmPellar::tokenAccount });
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (juce::String (found.output) + juce::String (found.errorOutput)))
            count += line.startsWith ("secret = ") ? 1 : 0;
        return count;
    }

    PrivateKeyring keyring;
};
} // namespace

TEST_F (SessionToken, IsSavedReplacedAndForgotten)
{
    EXPECT_EQ (qmPellar::readTonebayToken(), "");

    const juce::String tokens[] = { "4f1c0c6e9a7b", juce::String (juce::CharPointer_UTF8 ("t\xc3\xb6ken-\xe2\x82\xac")) };
    for (const auto& token : tokens)
    {
        SCOPED_TRACE (token);
        EXPECT_TRUE (qmPellar::saveTonebayToken (token));
        EXPECT_EQ (qmPellar::readTonebayToken(), token);
        EXPECT_EQ (storedItems(), 1);
    }

    // The item the keyring holds is the one other tools find by its service and account.
    const auto lookup = keyring.secretTool ({ "lookup", "service", "quillmark.Tonebay.Account", "account", "desktop-session" });
    EXPECT_EQ (juce::String::fromUTF8 (lookup.output.data(), (int) lookup.output.size()), tokens[1]);

    qmPellar::forgetTonebayToken();
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
    EXPECT_EQ (storedItems(), 0);
    qmPellar::forgetTonebayToken();
}

TEST_F (SessionToken, CountsAsAbsentWhenTheKeyringDoesNotAnswer)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken ("kept"));
    ASSERT_EQ (::kill (keyring.keyringProcess(), SIGSTOP), 0);

    EXPECT_EQ (qmPellar::readTonebayToken(), "");
    EXPECT_FALSE (qmPellar::saveTonebayToken ("new"));
    qmPellar::forgetTonebayToken();

    // Once the keyring answers again, so does the store (the refused save may have reached it).
    ASSERT_EQ (::kill (keyring.keyringProcess(), SIGCONT), 0);
    const auto token = qmPellar::readTonebayToken();
    EXPECT_TRUE (token == "kept" || token == "new") << token;
}

// Without any session bus: no keyring, and nothing to fall back on.
using NoSessionBus = TempHome;

TEST_F (NoSessionBus, LeavesTheTokenUnsavedAndUnread)
{
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    ::setenv ("XDG_RUNTIME_DIR", home.getFullPathName().toRawUTF8(), 1);

    EXPECT_FALSE (qmPellar::saveTonebayToken ("token"));
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
    qmPellar::forgetTonebayToken();
    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
}

TEST_F (SessionToken, GoesToTheStoreATestPutInPlace)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken ("in the keyring"));
    {
        qmPlatform::MemoryTokenStore memory;
        const qmPlatform::ScopedTokenStore useMemory (memory);
        EXPECT_EQ (qmPellar::readTonebayToken(), "");
        EXPECT_TRUE (qmPellar::saveTonebayToken ("in memory"));
        EXPECT_EQ (memory.read (qmPellar::tokenService, qmPellar::tokenAccount), "in memory");

        memory.refuseSaves (true);
        EXPECT_FALSE (qmPellar::saveTonebayToken ("refused"));
        EXPECT_EQ (qmPellar::readTonebayToken(), "in memory");
        qmPellar::forgetTonebayToken();
        EXPECT_EQ (qmPellar::readTonebayToken(), "");
    }
    EXPECT_EQ (qmPellar::readTonebayToken(), "in the keyring");
}
