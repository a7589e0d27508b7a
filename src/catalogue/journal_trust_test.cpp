#include "catalogue/journal_trust.h"

#include <gtest/gtest.h>

#include <vector>

#include "accounts.h"

namespace {

const std::string used;
const std::string links = "A journal with more than one name was not used: ";
const std::string another_user = "A journal of another user's beside the catalogue was not used: ";
const std::string every_user = "A journal that every user may write was not used: ";
const std::string other_writers = "A journal that users who may not write the catalogue may write was not used: ";

// A file's owner record from its owner, group and permission bits, as the
// platform gives it.
platform::FileOwner owned(const std::string& user, const std::string& group, unsigned mode,
                          std::uint64_t names = 1) {
    return platform::FileOwner{user, group, names, (mode & 020) != 0, (mode & 002) != 0};
}

struct Case {
    const char* what;
    std::optional<platform::FileOwner> journal;
    std::optional<platform::FileOwner> catalogue;
    const std::string& told;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(distrust_of(c.journal, c.catalogue), c.told) << c.what;
}

// The catalogue's owner, and a group that nobody is a member of.
const std::string owner = "3100000001";
const std::string nobodys_group = "3100000002";

}  // namespace

TEST(JournalTrust, NamesAndOwnersThatNeedNoGroup) {
    const std::string me = platform::running_user();
    const std::string admin = accounts::administrator();
    const std::string stranger = accounts::unknown_user();
    ASSERT_FALSE(stranger.empty());
    const std::string group = nobodys_group;
    check({
        {"an owner the file system does not record", std::nullopt, owned(owner, group, 0644), used},
        {"the catalogue's owner, two names", owned(owner, group, 0644, 2), owned(owner, group, 0644), links},
        {"the administrator, two names", owned(admin, group, 0600, 2), owned(owner, group, 0644), links},
        {"the running user", owned(me, group, 0644), owned(owner, group, 0644), used},
        {"the administrator", owned(admin, group, 0644), owned(owner, group, 0644), used},
        {"the catalogue's owner", owned(owner, group, 0644), owned(owner, group, 0644), used},
        {"a stranger", owned(stranger, group, 0644), owned(owner, group, 0644), another_user},
        // No user the lists do not know is a member of any group.
        {"a stranger, group-writable catalogue", owned(stranger, group, 0644), owned(owner, group, 0664),
         another_user},
        // When every user may write the catalogue, anyone may have made
        // its journal, also one that its group or every user may write.
        {"a stranger, catalogue 0666", owned(stranger, group, 0644), owned(owner, group, 0666), used},
        {"a stranger, catalogue 0646", owned(stranger, group, 0644), owned(owner, group, 0646), used},
        {"a stranger's 0666, catalogue 0666", owned(stranger, group, 0666), owned(owner, group, 0666), used},
        {"a stranger's 0664 of another group, catalogue 0666", owned(stranger, owner, 0664),
         owned(owner, group, 0666), used},
        // Write for others, or for a group, is a door for those who may
        // not write the catalogue.
        {"the owner's 0666, catalogue 0664", owned(owner, group, 0666), owned(owner, group, 0664), every_user},
        {"the owner's 0646, catalogue 0664", owned(owner, group, 0646), owned(owner, group, 0664), every_user},
        {"the owner's 0664 of the catalogue's group, catalogue 0664", owned(owner, group, 0664),
         owned(owner, group, 0664), used},
        {"the owner's 0664 of the catalogue's group, catalogue 0644", owned(owner, group, 0664),
         owned(owner, group, 0644), other_writers},
        {"the owner's 0664 of another group, catalogue 0664", owned(owner, owner, 0664), owned(owner, group, 0664),
         other_writers},
        {"the running user's 0666", owned(me, group, 0666), owned(owner, group, 0644), every_user},
        // A catalogue whose owner cannot be had: only the administrator
        // and the running user, and only with no door for others.
        {"the running user, no catalogue owner", owned(me, group, 0644), std::nullopt, used},
        {"the administrator, no catalogue owner", owned(admin, group, 0644), std::nullopt, used},
        {"a stranger, no catalogue owner", owned(stranger, group, 0644), std::nullopt, another_user},
        {"the running user's 0664, no catalogue owner", owned(me, group, 0664), std::nullopt, other_writers},
        {"the running user's 0666, no catalogue owner", owned(me, group, 0666), std::nullopt, every_user},
    });
}

// Windows files carry no group of the kind the rule knows, so no user is a
// member there: the cases of a member are the POSIX hosts' alone.
#ifndef _WIN32
TEST(JournalTrust, AMemberCountsOnlyWhereTheCataloguesGroupMayWriteIt) {
    const auto member = accounts::member_and_group();
    if (!member) GTEST_SKIP() << "the host's lists hold no user but the administrator and the running user";
    const auto& [user, group] = *member;
    check({
        {"a member, group-writable catalogue", owned(user, group, 0644), owned(owner, group, 0664), used},
        {"a member, catalogue 0660", owned(user, group, 0600), owned(owner, group, 0660), used},
        {"a member's 0664, group-writable catalogue", owned(user, group, 0664), owned(owner, group, 0664), used},
        // The group may read it but not write it: a member could plant a
        // journal beside it and have it used.
        {"a member, catalogue 0644", owned(user, group, 0644), owned(owner, group, 0644), another_user},
        {"a member, catalogue 0604", owned(user, group, 0600), owned(owner, group, 0604), another_user},
        {"a member, catalogue of a group not theirs", owned(user, group, 0644), owned(owner, nobodys_group, 0664),
         another_user},
        {"a member, two names", owned(user, group, 0644, 2), owned(owner, group, 0664), links},
        {"a member's 0666, group-writable catalogue", owned(user, group, 0666), owned(owner, group, 0664),
         every_user},
    });
}
#endif
