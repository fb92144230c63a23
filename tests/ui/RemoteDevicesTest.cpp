// The remote-device views: entry headers and the Discovery summary, the checks
// of the "Discovery Info" page, the device list over the factory's real remote
// table (entries in discovery order, sections by categories, a device that
// goes away while its entry and its page are shown), and a burst of 1,000
// devices listed without holding the message thread.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UiTestSupport.h"
#include "support/WaitUntil.h"
#include "foundation/log/KLog.h"
#include "app/ApplicationSettings.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/MIDICIViewTexts.h"
#include "ui/RemoteDeviceComponent.h"
#include "ui/RootWindowController.h"

using KeloUI::EditDiscoveryPanel;
using KeloUI::MIDICIBaseComponent;
using KeloUI::RemoteDeviceComponent;
using KeloUI::RemoteDeviceEntry;
using KeloUI::RemoteDeviceSnapshot;
using KeloUI::RootWindowController;
using KeloUI::ScrollableSubWindowContent;
using KeloUI::SolidComponent;
using KeloUI::TopBarPanel;

using Kelo::KString;
namespace T = KeloUI::MIDICIViewTexts;

namespace {

using UiTest::pumpUntil;

// Builds a snapshot with the fixed MUID 0x0234567 and only the naming fields plus the manufacturer
// and model numbers that the text helpers read; the defaults give the model number 0x0645 used in
// the summary tests.
RemoteDeviceSnapshot device(const char* friendly, const char* model, const char* manufacturer,
                            uint32_t manufacturerId = 0x410000, uint16_t modelNumber = 0x0645)
{
    RemoteDeviceSnapshot d;
    d.muid = 0x0234567;
    d.friendlyName = friendly;
    d.model = model;
    d.manufacturer = manufacturer;
    d.data.manufacturer = manufacturerId;
    d.data.model = modelNumber;
    return d;
}

}  // namespace

// ---------------------------------------------------------------- texts

TEST(RemoteDeviceTexts, HeaderNamesTheMUIDAndTheFriendlyNameOrModelAndManufacturer)
{
    // The header shows the MUID as seven hex digits and then in decimal: 0x0234567 is 2311527.
    const char* muid = "MUID: 0x0234567 (2311527)";
    struct Case {
        const char* what;
        RemoteDeviceSnapshot shown;
        std::string header;
    } cases[] = {
        {"friendly name wins", device("Studio A", "JV-1080", "Roland"), std::string(muid) + " Studio A"},
        {"model and manufacturer", device("", "JV-1080", "Roland"), std::string(muid) + " JV-1080 (Roland)"},
        {"model only", device("", "JV-1080", ""), std::string(muid) + " JV-1080"},
        {"manufacturer only", device("", "", "Roland"), std::string(muid) + " (Roland)"},
        {"nothing known", device("", "", ""), muid},
    };
    // The friendly name wins; otherwise the model comes first and the manufacturer follows in
    // parentheses, each left out when empty, so with nothing known only the MUID part remains.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(T::headerText(&c.shown).c_str()), c.header) << c.what;
    // A null snapshot stands for a device that has gone away.
    EXPECT_STREQ(T::headerText(nullptr).c_str(), "(removed)");
}

TEST(RemoteDeviceTexts, SummaryIsTheFriendlyNameOrTheManufacturerWithTheModelWhenShort)
{
    const RemoteDeviceSnapshot named = device("Studio A", "", "");
    EXPECT_STREQ(T::discoverySummary(&named).c_str(), "Studio A");
    // A null snapshot gives "(none)" here, not the "(removed)" of the header.
    EXPECT_STREQ(T::discoverySummary(nullptr).c_str(), "(none)");

    const RemoteDeviceSnapshot roland = device("", "", "", 0x410000, 0x0645);
    const KString rolandName = T::manufacturerNameValue(0x410000);
    // The short-name form needs a known name under 30 characters; without one the expected text
    // below would not apply.
    ASSERT_NE(rolandName, "(unknown)");
    ASSERT_LT(rolandName.length(), 30);
    // The model number is printed in hex without leading zeros: 0x0645 gives "model:0x645".
    EXPECT_STREQ(T::discoverySummary(&roland).c_str(), (rolandName + ": model:0x645").c_str());

    // A manufacturer whose name is 30 characters or longer is shown alone.
    std::vector<uint32_t> ids;
    // Candidate IDs start with the one-byte IDs 0x01 to 0x7F, stored in the top byte the way
    // 0x410000 stands for "41".
    for (uint32_t b0 = 1; b0 < 0x80; ++b0)
        ids.push_back(b0 << 16);
    // Then the three-byte IDs 00 xx yy with yy below 0x80; the bound of 0x8000 keeps the middle
    // byte below 0x80 as well.
    for (uint32_t id = 0x000001; id < 0x008000; ++id)
        if ((id & 0x80) == 0)
            ids.push_back(id);
    for (uint32_t id : ids) {
        const KString name = T::manufacturerNameValue(id);
        // Only a known name of 30 or more characters exercises the long-name case.
        if (name == "(unknown)" || name.length() < 30)
            continue;
        const RemoteDeviceSnapshot longName = device("", "", "", id, 0x12);
        EXPECT_STREQ(T::discoverySummary(&longName).c_str(), name.c_str());
        // One such name is enough, so the test ends at the first one found.
        return;
    }
    // Reached only when no ID in the table has such a name.
    ADD_FAILURE() << "the manufacturer table has no name of 30 characters or more";
}

TEST(DiscoveryInfoValues, RowsShowTheDiscoveryFieldsInTheirNotation)
{
    // The MUID is written as seven hex digits, so 0x234567 gains a leading zero.
    EXPECT_STREQ(T::muidValue(0x0234567).c_str(), "0x0234567");
    // Two-byte values are shown byte by byte, high byte first.
    EXPECT_STREQ(T::twoByteValue(0x0123).c_str(), "0x01 0x23");
    EXPECT_STREQ(T::categoriesValue(0x0C).c_str(), "0x0C");
    // The categories info lists the eight bits and then the names of the set ones: 0x0C sets 0x04
    // (Profiles) and 0x08 (PE).
    EXPECT_STREQ(T::categoriesInfo(0x0C).c_str(), "00001100: Profiles, PE");
    // Version lanes in the order they travel: the program's own 0, 6, 0, 0.
    EXPECT_STREQ(T::versionValue(0x00000600).c_str(), "0x00 0x06 0x00 0x00");
    // The low byte comes first: 0x00000600 holds the bytes 00, 06, 00, 00 counted from the low
    // end, which gives 0.6.0.0.
    EXPECT_STREQ(T::versionInfo(0x00000600).c_str(), "0.6.0.0");
    // A one-byte ID sits in the top byte and prints alone; a three-byte ID prints all three of its
    // bytes.
    EXPECT_STREQ(T::manufacturerIdValue(0x410000).c_str(), "41");
    EXPECT_STREQ(T::manufacturerIdValue(0x00211C).c_str(), "00 21 1C");
    // 0x007F7E has no name in the table and reads "(unknown)".
    EXPECT_STREQ(T::manufacturerNameValue(0x007F7E).c_str(), "(unknown)");
}

TEST(DiscoveryInfoValues, TypedValuesAreCheckedAgainstTheirRanges)
{
    // Accepted forms are one byte from 01 to 7F, with or without 0x, or three bytes that start
    // with 00 and have the other two at most 7F; zero, two bytes and any byte above 7F are
    // rejected.
    struct Case {
        const char* what;
        const char* text;
        bool valid;
        uint32_t value;
    } ids[] = {
        {"one byte", "41", true, 0x410000},
        {"one byte with prefix", "0x41", true, 0x410000},
        {"three bytes", "00 7F 7F", true, 0x007F7F},
        {"three bytes not starting with 00", "01 02 03", false, 0},
        {"one byte above 7F", "80", false, 0},
        {"zero", "00", false, 0},
        {"two bytes", "00 21", false, 0},
        {"three bytes, one above 7F", "00 80 01", false, 0},
        {"not hex", "4G", false, 0},
        {"empty", "", false, 0},
    };
    // The expected value is compared only for valid texts; the value column of invalid cases is
    // not compared.
    for (const Case& c : ids) {
        uint32_t id = 0;
        EXPECT_EQ(T::parseManufacturerId(c.text, id), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(id, c.value) << c.what;
        }
    }
    // The upper limit comes from the helper, so the largest case in the table is compared with it;
    // the check below pins it at 1048576.
    const uint32_t max = static_cast<uint32_t>(T::maximumSysExSize());
    // 128 is the smallest size accepted and hex with 0x is allowed, so "0x400" is 1024; more than
    // one number, words and negative numbers are rejected.
    Case sizes[] = {
        {"below the smallest", "127", false, 0},
        {"the smallest", "128", true, 128},
        {"hexadecimal", "0x400", true, 1024},
        {"the largest the receive path takes", "1048576", true, max},
        {"above it", "1048577", false, 0},
        {"two numbers", "128 256", false, 0},
        {"not a number", "many", false, 0},
        {"negative", "-128", false, 0},
    };
    EXPECT_EQ(max, 1048576u);
    for (const Case& c : sizes) {
        uint32_t size = 0;
        EXPECT_EQ(T::parseSysExSize(c.text, size), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(size, c.value) << c.what;
        }
    }
    uint16_t family = 0;
    // Each byte may be written in hex with 0x or in decimal: 0x01 and 35 (0x23) give 0x0123.
    EXPECT_TRUE(T::parseTwoByteValue("0x01 35", family));
    EXPECT_EQ(family, 0x0123);
    // 128 is past the 7-bit byte limit, so the pair is rejected.
    EXPECT_FALSE(T::parseTwoByteValue("1 128", family));
    // Exactly two numbers are required.
    EXPECT_FALSE(T::parseTwoByteValue("1 2 3", family));
    uint32_t version = 0;
    // Four bytes, with the first one typed as the lowest byte, so the value is 0x04030201, as the
    // apply test at the end also shows.
    EXPECT_TRUE(T::parseVersion("1 2 3 4", version));
    EXPECT_STREQ(T::versionInfo(version).c_str(), "1.2.3.4");
    EXPECT_STREQ(T::versionValue(version).c_str(), "0x01 0x02 0x03 0x04");
    // Three numbers are too few for a version.
    EXPECT_FALSE(T::parseVersion("1 2 3", version));
}

// ---------------------------------------------------------------- the list on the real remote table

/**
 * A device list in a host component with its page stack, over the factory's
 * remote table. Records are made and removed as Discovery would make them;
 * the factory's change notices come on its timer thread.
 */
class RemoteDeviceListTest : public ::testing::Test {
protected:
    // The trace sink is silenced for the test, and the list is given the page stack, which is
    // where its Discovery arrow later pushes the info page.
    void SetUp() override
    {
        Kelo::setTraceSink([](const KString&) {});
        factory = Pk::MIDI2Factory::getInstance();
        host = std::make_unique<SolidComponent>();
        host->setSize(400, 600);
        stack = std::make_unique<RootWindowController>(*host);
        list = std::make_unique<RemoteDeviceComponent>(stack.get());
        host->addAndMakeVisible(*list);
        // emptyHeight is the height the list keeps while only its empty label shows, as the first
        // list test checks.
        list->setSize(380, RemoteDeviceComponent::emptyHeight);
        list->attachTo(nullptr);
    }
    void TearDown() override
    {
        // Removes every remote record and waits until the list has caught up, so no entry still
        // refers to a deleted record when the next test begins.
        factory->clearRemotes();
        EXPECT_TRUE(pumpUntil([&] { return factory->getRemoteCount() == 0 && list->getEntryCount() == 0; }));
        // The list goes first, then the stack, then the host: the list was given the stack and
        // sits inside the host.
        list.reset();
        stack.reset();
        host.reset();
        // Gives queued messages a chance to run before the trace sink is restored.
        UiTest::pump(20);
        Kelo::setTraceSink(nullptr);
    }

    Pk::MIDI2DeviceInfo* add(Pk::muid_t muid, uint8_t categories)
    {
        Pk::DiscoveryData data;
        data.manufacturer = 0x410000;
        data.family = 0x0123;
        data.model = 0x0645;
        data.version = 0x04030201;
        data.categories = categories;
        data.receiveSize = 1024;
        return factory->createRemote(muid, data);
    }
    // Waits for both the count and the end of any pending update, so a list still part way through
    // its slices does not pass.
    bool listed(int count)
    {
        return pumpUntil([&] { return list->getEntryCount() == count && !list->isUpdatePending(); });
    }
    // The header's component name holds the header text.
    juce::String header(int index) { return list->getEntry(index)->getHeader().getName(); }

    // The singleton factory; the fixture never deletes it.
    Pk::MIDI2Factory* factory = nullptr;
    std::unique_ptr<SolidComponent> host;
    std::unique_ptr<RootWindowController> stack;
    std::unique_ptr<RemoteDeviceComponent> list;
};

TEST_F(RemoteDeviceListTest, DevicesAreListedInDiscoveryOrderAndARemovedOneShowsRemovedThenGoes)
{
    EXPECT_TRUE(list->getEmptyLabel().isVisible());
    EXPECT_EQ(list->getEmptyLabel().getText(), "(no MIDI-CI devices discovered)");
    EXPECT_EQ(list->getHeight(), RemoteDeviceComponent::emptyHeight);

    // Categories 0x0C give the first device both sections; 0x00 gives the second none.
    add(0x0000111, 0x0C);
    add(0x0000222, 0x00);
    ASSERT_TRUE(listed(2));
    EXPECT_FALSE(list->getEmptyLabel().isVisible());
    // The header shows decimal too: 0x111 is 273 and 0x222 is 546.
    EXPECT_TRUE(header(0).startsWith("MUID: 0x0000111 (273)")) << header(0);
    EXPECT_TRUE(header(1).startsWith("MUID: 0x0000222 (546)")) << header(1);
    // Stacked 5 apart; a line under every entry but the last.
    RemoteDeviceEntry& first = *list->getEntry(0);
    RemoteDeviceEntry& second = *list->getEntry(1);
    EXPECT_EQ(first.getY(), 0);
    EXPECT_EQ(second.getY(), first.getHeight() + RemoteDeviceComponent::entryGap);
    // The list is exactly as tall as its entries, with no gap below the last one.
    EXPECT_EQ(list->getHeight(), second.getBottom());
    EXPECT_EQ(first.getSeparatorThickness(), 1.0f);
    EXPECT_EQ(second.getSeparatorThickness(), 0.0f);

    // The first goes away: "(removed)" on the update that learns it, gone on the next.
    factory->removeRemote(0x0000111);
    // Either state may be the first one seen, because the "(removed)" update can come and go
    // between two polls; so the check on it runs only if two entries are still there.
    ASSERT_TRUE(pumpUntil([&] { return list->getEntry(0)->isGone() || list->getEntryCount() == 1; }));
    if (list->getEntryCount() == 2) {
        EXPECT_EQ(header(0), "(removed)");
        // A gone entry hides its Discovery section.
        EXPECT_FALSE(list->getEntry(0)->getDiscoverySection().isVisible());
    }
    // The next update drops the entry, and the remaining one moves to the top.
    ASSERT_TRUE(listed(1));
    EXPECT_TRUE(header(0).startsWith("MUID: 0x0000222")) << header(0);
    EXPECT_EQ(list->getEntry(0)->getY(), 0);
    EXPECT_EQ(list->getHeight(), list->getEntry(0)->getHeight());
}

TEST_F(RemoteDeviceListTest, SectionsFollowTheCategoriesAndTheHeaderOpensAndClosesThem)
{
    // Bit 0x04 asks for the Profiles section and bit 0x08 for the Property Exchange section.
    struct Case {
        Pk::muid_t muid;
        uint8_t categories;
        bool profiles, propertyExchange;
    } cases[] = {
        {0x0000301, 0x00, false, false},
        {0x0000302, 0x04, true, false},
        {0x0000303, 0x08, false, true},
        {0x0000304, 0x0C, true, true},
    };
    for (const Case& c : cases)
        add(c.muid, c.categories);
    ASSERT_TRUE(listed(4));
    for (const Case& c : cases) {
        RemoteDeviceEntry* entry = list->findEntry(c.muid);
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(testing::Message() << "categories 0x" << std::hex << int(c.categories));
        // Entries start open, with the Discovery section shown.
        EXPECT_TRUE(entry->isOpen());
        EXPECT_TRUE(entry->getDiscoverySection().isVisible());
        // A section may never have been made, so null counts as not visible.
        auto visible = [](MIDICIBaseComponent* section) { return section && section->isVisible(); };
        EXPECT_EQ(visible(entry->getProfilesSection()), c.profiles);
        EXPECT_EQ(visible(entry->getPropertyExchangeSection()), c.propertyExchange);
        // Discovery takes 56, each further section 30, plus 2; for 0x0C that is 56 + 30 + 30 + 2 =
        // 118 below the header.
        const int sections = 56 + (c.profiles ? 30 : 0) + (c.propertyExchange ? 30 : 0);
        EXPECT_EQ(entry->getHeight(), RemoteDeviceEntry::headerHeight + sections + 2);
        if (c.profiles) {
            EXPECT_EQ(entry->getProfilesSection()->getTitleLabel().getText(), "Profiles");
            EXPECT_NE(entry->getProfilesSection()->findButton("inquireProfiles"), nullptr);
            EXPECT_NE(entry->getProfilesSection()->findButton("saveProfiles"), nullptr);
        }
        if (c.propertyExchange) {
            EXPECT_NE(entry->getPropertyExchangeSection()->findButton("inquireResources"), nullptr);
        }
    }

    // Closing the first header hides its sections and moves the entries below it up.
    RemoteDeviceEntry* first = list->getEntry(0);
    // Entry 0 has categories 0x00, so closing it removes only its 56-pixel Discovery section and
    // the next entry moves up by 56.
    const int secondY = list->getEntry(1)->getY();
    first->getHeader().triggerClick();
    EXPECT_FALSE(first->isOpen());
    EXPECT_FALSE(first->getDiscoverySection().isVisible());
    // A closed entry keeps only its header and the 2 extra pixels.
    EXPECT_EQ(first->getHeight(), RemoteDeviceEntry::headerHeight + 2);
    EXPECT_EQ(list->getEntry(1)->getY(), secondY - 56);
    // Opening it again restores the earlier layout.
    first->getHeader().triggerClick();
    EXPECT_TRUE(first->getDiscoverySection().isVisible());
    EXPECT_EQ(list->getEntry(1)->getY(), secondY);
}

TEST_F(RemoteDeviceListTest, AFriendlyNameAndNewDiscoveryDataReachTheHeaderAndTheSummary)
{
    Pk::MIDI2DeviceInfo* record = add(0x0000401, 0x00);
    ASSERT_TRUE(listed(1));
    RemoteDeviceEntry& entry = *list->getEntry(0);
    // Without a friendly name, the summary is the manufacturer name followed by the model 0x0645
    // in hex.
    EXPECT_TRUE(entry.getDiscoverySection().getSummary().getText().endsWith(": model:0x645"))
        << entry.getDiscoverySection().getSummary().getText();

    // Setting the resource on the record's properties is enough; the header picks it up on a later
    // update, with 0x401 shown as 1025.
    record->properties().setResource("X-FriendlyName", Kelo::KVar("Studio A"));
    EXPECT_TRUE(pumpUntil([&] { return header(0) == "MUID: 0x0000401 (1025) Studio A"; })) << header(0);
    EXPECT_EQ(entry.getDiscoverySection().getSummary().getText(), "Studio A");

    // Property Exchange announced later: the section appears.
    Pk::DiscoveryData data = record->discoveryData();
    data.categories = 0x08;
    factory->storeRemoteDiscoveryData(record, data);
    factory->markChanged();
    EXPECT_TRUE(pumpUntil([&] {
        return entry.getPropertyExchangeSection() && entry.getPropertyExchangeSection()->isVisible();
    }));
}

TEST_F(RemoteDeviceListTest, ADeviceRemovedWhileItsEntryAndItsDiscoveryInfoPageAreShownIsNeverTouchedAgain)
{
    add(0x0000501, 0x0C);
    ASSERT_TRUE(listed(1));
    // The arrow after the summary opens the page.
    juce::Button* arrow = list->getEntry(0)->getDiscoverySection().findButton("showDiscoveryDetails");
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(arrow->isEnabled());
    arrow->triggerClick();
    // 300 ms of pumping lets the page be pushed onto the stack before it is inspected.
    UiTest::pump(300);
    ASSERT_EQ(stack->size(), 1);
    // The stack's top is the scrollable wrapper, and the page is the panel inside it.
    auto* page = dynamic_cast<EditDiscoveryPanel*>(
        static_cast<ScrollableSubWindowContent*>(stack->top())->getScrollablePanel());
    ASSERT_NE(page, nullptr);
    // A remote device's page is read-only: every row editor is disabled and only Back shows.
    EXPECT_FALSE(page->isEditable());
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::MUIDRow).getText(), "0x0000501");
    // The info column gives the MUID in decimal: 0x501 is 1281.
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::MUIDRow), "1281");
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::FamilyRow).getText(), "0x01 0x23");
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::DeviceVersionRow).getText(), "0x01 0x02 0x03 0x04");
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::DeviceVersionRow), "1.2.3.4");
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::CategoriesRow), "00001100: Profiles, PE");
    // The receive size of 1024 set in add() appears in the Max SysEx row.
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::MaxSysExRow).getText(), "1024");
    for (int row = 0; row < EditDiscoveryPanel::RowCount; ++row)
        EXPECT_FALSE(page->getEditor(static_cast<EditDiscoveryPanel::Row>(row)).isEnabled()) << row;
    TopBarPanel& bar = page->getPage()->getTopBar();
    EXPECT_EQ(bar.getButton(0)->getButtonText(), "Back");
    EXPECT_FALSE(bar.getButton(1)->isVisible());

    // The record is announced as removed and deleted on the timer thread
    // before the message thread runs the updates of the entry and the page;
    // under AddressSanitizer any later read of it fails the test.
    juce::Component::SafePointer<juce::Component> pageComponent(page);
    // Counts the record's destruction; waitFor lets the test block on that event from this thread.
    struct DeletionSeen : Pk::MIDI2DeviceInfo::Listener {
        EventCount deleted;
        void infoDestroyed(Pk::MIDI2DeviceInfo&) override { deleted.add(); }
    } deletion;
    Pk::MIDI2DeviceInfo* record = factory->findRemote(0x0000501);
    ASSERT_NE(record, nullptr);
    // Registered before the removal so that the deletion cannot be missed.
    record->addListener(&deletion);
    factory->removeRemote(0x0000501);
    // Without running the message loop: wait until the record is deleted; its
    // removal was announced before (the list asks for an update).
    ASSERT_TRUE(deletion.deleted.waitFor(1));
    // The removal notice has reached the list but has not been handled yet.
    ASSERT_TRUE(list->isUpdatePending());
    // Only now does the message loop run the list's update.
    ASSERT_TRUE(listed(0));
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0; })) << "the page of a removed device closes";
    // The page is both closed and deleted.
    EXPECT_TRUE(pumpUntil([&] { return pageComponent == nullptr; }));
}

TEST_F(RemoteDeviceListTest, ADeviceThatChangesItsMUIDKeepsItsEntryInPlaceAndTheOthersStayPut)
{
    // Three devices; the first one takes new MUIDs again and again as Discovery
    // files it (the record follows it), the way a peer that restarts or one that
    // invents MUIDs does.
    add(0x0000601, 0x0C);
    add(0x0000602, 0x00);
    Pk::MIDI2DeviceInfo* third = add(0x0000603, 0x04);
    ASSERT_TRUE(listed(3));
    // The entry pointers and bounds from before are kept, to prove later that no entry was rebuilt
    // or moved.
    RemoteDeviceEntry* entries[] = {list->getEntry(0), list->getEntry(1), list->getEntry(2)};
    const juce::Rectangle<int> bounds[] = {entries[0]->getBounds(), entries[1]->getBounds(), entries[2]->getBounds()};

    // The first device is rekeyed twice in a row (0x601 to 0x611, then 0x611 to 0x621), and the
    // third once, with its record pointer kept.
    struct Step {
        Pk::muid_t from, to;
        int index;
    } steps[] = {{0x0000601, 0x0000611, 0}, {0x0000611, 0x0000621, 0}, {0x0000603, 0x0000633, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << step.from << " -> 0x" << step.to);
        // The record takes its new MUID in place, and findRemote looks records up by their current
        // MUID.
        ASSERT_TRUE(factory->rekeyRemote(factory->findRemote(step.from), step.to));
        // sawRemoved accumulates over every poll, so even a "(removed)" state that shows only
        // briefly is caught.
        bool sawRemoved = false;
        ASSERT_TRUE(pumpUntil([&] {
            for (int i = 0; i < list->getEntryCount(); ++i)
                sawRemoved = sawRemoved || list->getEntry(i)->isGone();
            return list->findEntry(step.to) != nullptr && !list->isUpdatePending();
        }));
        EXPECT_FALSE(sawRemoved) << "the entry went \"(removed)\"";
        ASSERT_EQ(list->getEntryCount(), 3);
        EXPECT_EQ(list->findEntry(step.to), entries[step.index]) << "the same entry follows the device";
        EXPECT_EQ(list->findEntry(step.from), nullptr);
        // The header shows the new MUID in the same text form the factory produces.
        EXPECT_TRUE(header(step.index).startsWith("MUID: " + juce::String(Pk::muidToText(step.to).c_str())))
            << header(step.index);
        // All three entries keep their place and their bounds, not only the rekeyed one.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list->getEntry(i), entries[i]) << i;
            EXPECT_EQ(list->getEntry(i)->getBounds(), bounds[i]) << i;
        }
    }
    // The third record is the same object after its rekey, so its muid() now reads 0x0000633, and
    // the entry shows it.
    EXPECT_EQ(list->getEntry(2)->getDevice()->muid, third->muid());
}

TEST_F(RemoteDeviceListTest, ABurstOf1000DevicesIsListedASliceAtATimeWhileOtherMessagesStillRun)
{
    constexpr int count = 1000;
    // Suspending notices while the 1000 records are made lets them reach the list as one burst
    // rather than as one notice each.
    factory->suspendNotifications();
    // Odd indices get 0x0C and both sections; even indices get 0x00 and none.
    for (int i = 0; i < count; ++i)
        ASSERT_NE(add(0x0100000 + static_cast<Pk::muid_t>(i), i % 2 ? 0x0C : 0x00), nullptr);
    factory->resumeNotifications();

    // Only the message loop runs: a message posted during the burst runs
    // before the burst is listed, and a 1 ms timer measures the longest time
    // the message thread was away.
    struct GapTimer : juce::Timer {
        // last stays 0 until the first tick, so no interval is measured before it.
        double last = 0, longest = 0;
        void timerCallback() override
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0)
                longest = juce::jmax(longest, now - last);
            last = now;
        }
    } gaps;
    int listedWhenOtherMessageRan = -1;
    // Waits until the burst has started to be handled before the other message is posted.
    ASSERT_TRUE(pumpUntil([&] { return list->isUpdatePending(); }, 5000));
    // The count it records, between 0 and 999 if the message ran mid-burst, shows how far the
    // burst had got.
    juce::MessageManager::callAsync([&] { listedWhenOtherMessageRan = list->getEntryCount(); });
    gaps.startTimer(1);
    const double start = juce::Time::getMillisecondCounterHiRes();
    // Allows up to 120 seconds for the whole burst.
    ASSERT_TRUE(pumpUntil([&] { return list->getEntryCount() == count && !list->isUpdatePending(); }, 120000));
    const double total = juce::Time::getMillisecondCounterHiRes() - start;
    gaps.stopTimer();
    ASSERT_EQ(list->getEntryCount(), count);
    EXPECT_GE(listedWhenOtherMessageRan, 0) << "the other message never ran";
    // Any value below 1000 means the message ran before the last slice.
    EXPECT_LT(listedWhenOtherMessageRan, count) << "the other message waited for the whole burst";
    // Stacked without gaps or overlaps, in discovery order.
    int y = 0;
    for (int i = 0; i < count; ++i) {
        RemoteDeviceEntry& entry = *list->getEntry(i);
        // The MUIDs were made as 0x0100000 plus the index, so matching them confirms discovery
        // order.
        ASSERT_EQ(entry.getMUID(), 0x0100000u + static_cast<unsigned>(i));
        ASSERT_EQ(entry.getY(), y) << i;
        y = entry.getBottom() + RemoteDeviceComponent::entryGap;
    }
    // The last gap is taken off, because the list ends at the bottom of its last entry.
    EXPECT_EQ(list->getHeight(), y - RemoteDeviceComponent::entryGap);

    // Only the entries in the host's area made their sections; one scrolled
    // into view makes them then, at the height it had been given.
    RemoteDeviceEntry& first = *list->getEntry(1);
    RemoteDeviceEntry& last = *list->getEntry(count - 1);
    ASSERT_NE(first.getProfilesSection(), nullptr);
    EXPECT_EQ(last.getProfilesSection(), nullptr);
    EXPECT_EQ(last.getPropertyExchangeSection(), nullptr);
    // An entry whose sections are not made yet already has the height those sections will need.
    EXPECT_EQ(last.getHeight(), first.getHeight());
    const int lastY = last.getY();
    // Setting the list's top-left to minus the entry's y places that entry at the host's top edge.
    list->setTopLeftPosition(0, -lastY);
    ASSERT_NE(last.getProfilesSection(), nullptr);
    ASSERT_NE(last.getPropertyExchangeSection(), nullptr);
    EXPECT_TRUE(last.getProfilesSection()->isVisible());
    EXPECT_TRUE(last.getPropertyExchangeSection()->isVisible());
    EXPECT_EQ(last.getHeight(), first.getHeight());
    // Making the sections changes neither the entry's height nor its position.
    EXPECT_EQ(last.getY(), lastY);
    // Index 501 is odd, so it would have a Property Exchange section if its sections had been
    // made.
    EXPECT_EQ(list->getEntry(count / 2 + 1)->getPropertyExchangeSection(), nullptr) << "in between stays unmade";
    // Stored in the test's result record, next to the printed summary line.
    RecordProperty("longest_message_thread_gap_ms", juce::String(gaps.longest, 1).toStdString());
    std::printf("burst of %d devices: listed in %.0f ms; the message thread was away at most %.1f ms at a time\n",
                count, total, gaps.longest);
}

TEST_F(RemoteDeviceListTest, DevicesRemovedWhileWaitingForTheirSliceGetNoEntry)
{
    // New devices one notice each (no walk of the table), more than one slice.
    constexpr int count = 3 * RemoteDeviceComponent::entriesPerSlice;
    constexpr int removedCount = 10;
    const Pk::muid_t base = 0x0200000;
    for (int i = 0; i < count; ++i)
        ASSERT_NE(add(base + static_cast<Pk::muid_t>(i), 0x00), nullptr);
    // Waits only until the first entries appear.
    ASSERT_TRUE(pumpUntil([&] { return list->getEntryCount() > 0; }, 10000));
    ASSERT_LT(list->getEntryCount(), count - removedCount) << "the last devices must still wait for their slice";

    // Removes the last 10 devices while they still wait for their slice.
    for (int i = count - removedCount; i < count; ++i)
        factory->removeRemote(base + static_cast<Pk::muid_t>(i));
    // The list must settle at the count minus 10, within up to 60 seconds.
    ASSERT_TRUE(pumpUntil([&] { return list->getEntryCount() == count - removedCount && !list->isUpdatePending(); },
                          60000))
        << list->getEntryCount();
    // The remaining entries keep their MUID order, with none missing.
    for (int i = 0; i < count - removedCount; ++i)
        ASSERT_EQ(list->getEntry(i)->getMUID(), base + static_cast<Pk::muid_t>(i)) << i;
    // A further pump gives any stale slice time to add an entry, which would break the count.
    UiTest::pump(50);
    EXPECT_EQ(list->getEntryCount(), count - removedCount) << "no entry for a removed device comes late";
}

// ---------------------------------------------------------------- the page of the program's own device

TEST(EditDiscoveryPanelLocal, EveryEditableRowIsCheckedAndDoneAppliesOnlyValidValues)
{
    // Restores light mode when the test ends, since the test switches dark mode on part way
    // through.
    UiTest::LightModeAfterwards restore;
    Kelo::setTraceSink([](const KString&) {});
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    // The program's own device; it is added to the factory here and removed from it at the end.
    auto* device = new Pk::MIDI2Device("page test");
    factory->addDevice(device);
    Pk::DiscoveryData data = device->identity().discoveryData();
    // 0x002A1C is a three-byte manufacturer ID and shows as "00 2A 1C".
    data.manufacturer = 0x002A1C;
    data.family = 0x0001;
    data.model = 0x0006;
    data.version = 0x00000600;
    data.receiveSize = 512;
    device->setDiscoveryData(data);
    // Clears the stored size so that the value written by apply() can be seen.
    Kelo::ApplicationSettings::getInstance()->removeKey("Tessarin", "MaxSysExSize");

    SolidComponent host;
    host.setSize(400, 600);
    RootWindowController stack(host);
    auto* page = new EditDiscoveryPanel(*device);
    // The push followed by 300 ms of pumping lets the page appear.
    stack.push(page, RootWindowController::FromRight);
    UiTest::pump(300);
    // The local device's page is editable, with Cancel and Done, and Done starts enabled because
    // every shown value is valid.
    ASSERT_TRUE(page->isEditable());
    TopBarPanel& bar = page->getPage()->getTopBar();
    EXPECT_EQ(bar.getButton(0)->getButtonText(), "Cancel");
    EXPECT_EQ(bar.getButton(1)->getButtonText(), "Done");
    EXPECT_TRUE(bar.getButton(1)->isEnabled());
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::ManufacturerIdRow).getText(), "00 2A 1C");
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::DeviceVersionRow).getText(), "0x00 0x06 0x00 0x00");
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::DeviceVersionRow), "0.6.0.0");
    EXPECT_FALSE(page->getEditor(EditDiscoveryPanel::MUIDRow).isEnabled()) << "read-only rows stay disabled";
    EXPECT_FALSE(page->getEditor(EditDiscoveryPanel::CategoriesRow).isEnabled());

    auto type = [&](EditDiscoveryPanel::Row row, const char* text) {
        page->getEditor(row).setText(text, true);
        UiTest::pump(5);  // the editor tells its listeners asynchronously
    };
    auto background = [&](EditDiscoveryPanel::Row row) {
        return page->getEditor(row).findColour(juce::TextEditor::backgroundColourId);
    };
    // Captured before any edit, as the colour of a valid row.
    const juce::Colour normal = background(EditDiscoveryPanel::MaxSysExRow);
    struct Case {
        EditDiscoveryPanel::Row row;
        const char* text;
        bool valid;
    } cases[] = {
        {EditDiscoveryPanel::ManufacturerIdRow, "41", true},
        {EditDiscoveryPanel::ManufacturerIdRow, "00 7F 7F", true},
        {EditDiscoveryPanel::ManufacturerIdRow, "01 02 03", false},
        {EditDiscoveryPanel::ManufacturerIdRow, "80", false},
        {EditDiscoveryPanel::MaxSysExRow, "127", false},
        {EditDiscoveryPanel::MaxSysExRow, "128", true},
        {EditDiscoveryPanel::FamilyRow, "0x01", false},
        {EditDiscoveryPanel::DeviceVersionRow, "1 2 3 200", false},
    };
    // Each case puts the row's earlier text back afterwards, so only one row is invalid at a time
    // and Done follows that row alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const juce::String before = page->getEditor(c.row).getText();
        type(c.row, c.text);
        EXPECT_EQ(page->isRowValid(c.row), c.valid);
        EXPECT_EQ(bar.getButton(1)->isEnabled(), c.valid) << "Done follows the validity of all rows";
        EXPECT_EQ(background(c.row), c.valid ? normal : EditDiscoveryPanel::invalidLight);
        if (!c.valid) {
            // While a row is invalid, apply() returns false and the device keeps its receive size
            // of 512.
            EXPECT_FALSE(page->apply()) << "nothing is applied while a row is invalid";
            EXPECT_EQ(device->identity().discoveryData().receiveSize, 512u);
        }
        type(c.row, before.toRawUTF8());
    }
    // Dark mode has its own colour for invalid rows.
    UiTest::setDarkMode(true);
    // "12" is below the smallest size of 128.
    type(EditDiscoveryPanel::MaxSysExRow, "12");
    EXPECT_EQ(background(EditDiscoveryPanel::MaxSysExRow), EditDiscoveryPanel::invalidDark);
    UiTest::setDarkMode(false);

    // "41" is the one-byte form and applies as 0x410000.
    type(EditDiscoveryPanel::ManufacturerIdRow, "41");
    type(EditDiscoveryPanel::FamilyRow, "0x01 0x23");
    type(EditDiscoveryPanel::DeviceVersionRow, "1 2 3 4");
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::DeviceVersionRow), "1.2.3.4");
    // Every row now holds a valid value, so apply() succeeds.
    type(EditDiscoveryPanel::MaxSysExRow, "4096");
    ASSERT_TRUE(page->apply());
    const Pk::DiscoveryData applied = device->identity().discoveryData();
    EXPECT_EQ(applied.manufacturer, 0x410000u);
    EXPECT_EQ(applied.family, 0x0123);
    // The version bytes typed as 1 2 3 4 are stored lowest first, as 0x04030201.
    EXPECT_EQ(applied.version, 0x04030201u);
    EXPECT_EQ(applied.receiveSize, 4096u);
    // The Max SysEx size is also written to the settings.
    EXPECT_EQ(Kelo::ApplicationSettings::getInstance()->getInt("Tessarin", "MaxSysExSize", 0), 4096);
    EXPECT_TRUE(pumpUntil([&] { return stack.size() == 0; })) << "Done closes the page";

    Kelo::ApplicationSettings::getInstance()->removeKey("Tessarin", "MaxSysExSize");
    // Finds the test's device by pointer and removes it from the factory.
    for (int i = 0; i < factory->getDeviceCount(); ++i)
        if (factory->getDevice(i) == device)
            factory->removeDevice(i);
    // A short pump lets notices of the removal run before the trace sink is restored.
    UiTest::pump(50);
    Kelo::setTraceSink(nullptr);
}
