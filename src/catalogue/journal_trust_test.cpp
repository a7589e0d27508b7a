#include <gtest/gtest.h>

#include "accounts.h"
#include "catalogue/journal_trust_test.h"

using namespace trust_cases;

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
