// The staff side of the standalone fake backend's world: the definitions,
// shops and drop tables seeded so that their ids refer to each other. Every
// item a shop stocks or a drop table names is an item definition under the
// same id (the shop's name for it), and every NPC that keeps a shop or owns
// a drop table is an NPC definition (the table's name for it).
#pragma once

#include "testing/fake_content_desk.h"
#include "testing/fake_drop_desk.h"
#include "testing/fake_store_desk.h"

namespace morvi::testing {

void SeedStaffWorld(FakeContentDesk& content, FakeStoreDesk& stores, FakeDropDesk& drops);

}  // namespace morvi::testing
