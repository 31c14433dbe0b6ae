/*
 * Exercises the tree of categories, subcategories and module types, together with the data a type
 * carries: texts, ports, parameters, messages and a factory. Types are created through a category
 * but looked up and counted through the repository, so several cases compare the two views. Each
 * test builds its own repository, which owns the tree, and the pointers it hands out are used
 * while that repository lives. The last case turns a type's parameter defaults into a construction
 * text. The factory test passes its data through two file-level variables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modular/module.h"
#include "modular/type_repository.h"

namespace {

// Shared with RememberingFactory, because a factory is a plain function pointer and can't capture
// anything. A test sets g_made before calling Create and reads g_seen_text afterwards.
t_module* g_made = nullptr;
std::string g_seen_text;
t_module* RememberingFactory(const char* text) {
    g_seen_text = text;
    return g_made;
}
t_module* OtherFactory(const char*) { return nullptr; }

TEST(TypeRepository, SecondRegistrationOfAKeyIsRefusedAndTheFirstStays) {
    CTypeRepository repo;
    CModuleType* first = repo.GetCategory("A")->CreateType("osc");
    ASSERT_NE(first, nullptr);
    first->SetNames("Osc", "O", "help");
    first->SetFactory(RememberingFactory);

    // Keys are unique across the whole repository, so the same key fails in its own category, in
    // another one and in a subcategory alike.
    EXPECT_EQ(repo.GetCategory("A")->CreateType("osc"), nullptr);
    EXPECT_EQ(repo.GetCategory("B")->CreateType("osc"), nullptr);
    EXPECT_EQ(repo.GetCategory("A")->GetOrCreateSubcategory("Sub")->CreateType("osc"), nullptr);

    EXPECT_EQ(repo.GetTypeCount(), 1u);
    EXPECT_EQ(repo.FindType("osc"), first);
    EXPECT_STREQ(first->GetDisplayName(), "Osc");
    EXPECT_EQ(first->GetFactory(), &RememberingFactory);
    EXPECT_EQ(first->GetCategory(), repo.FindCategory("A"));
    // Asking for B created the category even though the registration in it was refused, so it
    // exists with no types.
    EXPECT_EQ(repo.FindCategory("B")->GetTypeCount(), 0u);
}

TEST(TypeRepository, KeysAndCategoryNamesMatchExactly) {
    CTypeRepository repo;
    CCategory* in_out = repo.GetCategory("In/Out");
    in_out->GetOrCreateSubcategory("MIDI")->CreateType("polyvkey");
    in_out->CreateType("Key");

    // Lookup neither folds case nor trims blanks, and an empty key finds nothing.
    for (const char* miss : {"key", "KEY", "Key ", " Key", "polyvkey ", ""}) EXPECT_EQ(repo.FindType(miss), nullptr) << miss;
    EXPECT_NE(repo.FindType("Key"), nullptr);
    EXPECT_EQ(repo.FindType(nullptr), nullptr);

    EXPECT_EQ(repo.GetCategory("In/Out"), in_out);
    EXPECT_EQ(repo.FindCategory("in/out"), nullptr);
    // A subcategory's name is not a top-level category: asking creates one.
    EXPECT_EQ(repo.FindCategory("MIDI"), nullptr);
    CCategory* top_midi = repo.GetCategory("MIDI");
    // The two MIDI categories are separate objects with different parents, so a name is unique
    // among its siblings and not over the whole tree.
    EXPECT_NE(top_midi, in_out->GetOrCreateSubcategory("MIDI"));
    EXPECT_EQ(top_midi->GetParent(), nullptr);
    EXPECT_EQ(in_out->GetOrCreateSubcategory("MIDI")->GetParent(), in_out);
    EXPECT_EQ(repo.GetCategoryCount(), 2u);
    EXPECT_EQ(in_out->GetSubcategoryCount(), 1u);
}

TEST(TypeRepository, OrderAndCountsAcrossCategoriesAndSubcategories) {
    CTypeRepository repo;
    CCategory* a = repo.GetCategory("A");
    CCategory* b = repo.GetCategory("B");
    a->CreateType("a1");
    a->GetOrCreateSubcategory("S")->CreateType("s1");
    b->CreateType("b1");
    a->CreateType("a2");

    EXPECT_EQ(repo.GetCategoryByIndex(0), a);
    EXPECT_EQ(repo.GetCategoryByIndex(1), b);
    EXPECT_EQ(repo.GetCategoryByIndex(2), nullptr);
    // The repository lists types in the order they were registered, not grouped by category: a2
    // comes last although it belongs to A, and s1 from the subcategory sits between a1 and b1.
    const char* expected[] = {"a1", "s1", "b1", "a2"};
    ASSERT_EQ(repo.GetTypeCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(repo.GetTypeByIndex(i)->GetKey(), expected[i]);
    EXPECT_EQ(repo.GetTypeByIndex(4), nullptr);
    EXPECT_EQ(a->GetTypeCount(), 2u);  // its own types only
    EXPECT_STREQ(a->GetTypeByIndex(1)->GetKey(), "a2");
    EXPECT_EQ(a->GetTypeByIndex(2), nullptr);
    EXPECT_EQ(a->GetSubcategoryByIndex(1), nullptr);

    // RemoveType only hides the type from its category.
    a->RemoveType("a1");
    EXPECT_EQ(a->GetTypeCount(), 1u);
    EXPECT_NE(repo.FindType("a1"), nullptr);
    EXPECT_EQ(repo.GetTypeCount(), 4u);
}

TEST(TypeRepository, TypeTextsParametersAndMessages) {
    CTypeRepository repo;
    CModuleType* t = repo.GetCategory("A")->CreateType("f");
    EXPECT_EQ(t->GetDisplayName(), nullptr);
    EXPECT_EQ(t->GetShortName(), nullptr);
    EXPECT_EQ(t->GetHelpText(), nullptr);
    t->SetLayout("knob 1 2 3");
    EXPECT_EQ(t->GetLayout(), nullptr);

    std::string display = "Filter";
    t->SetNames(display.c_str(), "F", "");
    display = "changed";  // the type keeps its own copy
    EXPECT_STREQ(t->GetDisplayName(), "Filter");
    // The arguments point into the storage being replaced. A setter that released the old texts
    // before copying the new ones would read freed memory here.
    t->SetNames(t->GetDisplayName(), t->GetShortName(), "h");  // the stored texts themselves
    EXPECT_STREQ(t->GetDisplayName(), "Filter");
    EXPECT_STREQ(t->GetShortName(), "F");

    // The arguments after the name are default, minimum, maximum and flag. The getters below are
    // read in a different order, default then maximum then minimum, so a swapped pair would show
    // up.
    t->AddIntParameter("Buffer Size", 1024, 256, 4096, 0);
    t->AddFloatParameter("Cutoff", 500, 1, 20000, 1);
    const QVNParameter* i = t->GetParameter(0);
    EXPECT_EQ(i->GetKind(), PARAMETER_KIND_INT);
    EXPECT_EQ(i->GetIntDefault(), 1024);
    EXPECT_EQ(i->GetIntMax(), 4096);
    EXPECT_EQ(i->GetIntMin(), 256);
    // An integer parameter leaves its float fields at zero, and the float parameter below does the
    // same with its integer default.
    EXPECT_EQ(i->GetFloatDefault(), 0.f);
    EXPECT_EQ(i->GetFloatMax(), 0.f);
    EXPECT_EQ(i->GetFloatMin(), 0.f);
    const QVNParameter* f = t->GetParameter(1);
    EXPECT_EQ(f->GetKind(), PARAMETER_KIND_FLOAT);
    EXPECT_EQ(f->GetFloatDefault(), 500.f);
    EXPECT_EQ(f->GetFloatMax(), 20000.f);
    EXPECT_EQ(f->GetFloatMin(), 1.f);
    EXPECT_EQ(f->GetIntDefault(), 0);
    EXPECT_EQ(f->GetFlag(), 1);
    EXPECT_EQ(t->GetParameter(2), nullptr);

    t->AddMessage(3, "first", "d1");
    t->AddMessage(3, "second", "d2");
    t->AddMessage(1, "one", "");
    // FindMessage searches by id and returns the earliest match, so the second message with id 3
    // is reached through GetMessage, which takes a position.
    EXPECT_STREQ(t->FindMessage(3)->GetName(), "first");
    EXPECT_STREQ(t->FindMessage(1)->GetName(), "one");
    EXPECT_EQ(t->FindMessage(2), nullptr);
    EXPECT_STREQ(t->GetMessage(1)->GetDescription(), "d2");
    EXPECT_EQ(t->GetMessage(3), nullptr);

    t->MarkRoleJ();
    EXPECT_TRUE(t->HasRoleJ());
    EXPECT_FALSE(t->HasRoleA());
}

TEST(TypeRepository, RemovingPortsShiftsLaterEntriesAndIgnoresBadIndices) {
    CTypeRepository repo;
    CModuleType* t = repo.GetCategory("A")->CreateType("t");
    t->AddInput("in 1");
    t->AddInput("in 2");
    t->AddInput("in 3");
    t->RemoveInput(3);  // equal to the count: nothing
    EXPECT_EQ(t->GetInputCount(), 3u);
    // Removal closes the gap, so positions held by a caller go stale: in 2 moves from 1 to 0 and
    // in 3 from 2 to 1.
    t->RemoveInput(0);
    EXPECT_STREQ(t->GetInputName(0), "in 2");
    EXPECT_STREQ(t->GetInputName(1), "in 3");
    EXPECT_EQ(t->GetInputName(2), nullptr);
    t->RemoveInput(0);
    t->RemoveInput(0);
    EXPECT_EQ(t->GetInputCount(), 0u);
    EXPECT_EQ(t->GetInputName(0), nullptr);
    // Removing from an empty list must leave the unsigned count at 0 and not wrap it round.
    t->RemoveInput(0);
    EXPECT_EQ(t->GetInputCount(), 0u);

    t->AddMessage(1, "a", "");
    t->AddMessage(2, "b", "");
    // The argument is a position, not a message id: position 0 holds the message with id 1.
    t->RemoveMessage(0);
    EXPECT_EQ(t->FindMessage(1), nullptr);
    EXPECT_EQ(t->GetMessageCount(), 1u);
    t->AddIntParameter("p", 0, 0, 1, 0);
    // Position 1 equals the count, so the parameter stays.
    t->RemoveParameter(1);
    EXPECT_EQ(t->GetParameterCount(), 1u);
    t->RemoveParameter(0);
    EXPECT_EQ(t->GetParameterCount(), 0u);
}

TEST(TypeRepository, CreateCallsTheFactoryOrAnswersNone) {
    CTypeRepository repo;
    CModuleType* t = repo.GetCategory("A")->CreateType("t");
    EXPECT_EQ(t->GetFactory(), nullptr);
    // A type without a factory answers null, so a caller of Create has to check the result.
    EXPECT_EQ(t->Create("44100 1024 x"), nullptr);

    // The record lives on the stack and the factory merely returns its address, so nothing here
    // may free it.
    t_module record{};
    g_made = &record;
    t->SetFactory(RememberingFactory);
    EXPECT_EQ(t->Create("44100 1024 5 name"), &record);
    EXPECT_EQ(g_seen_text, "44100 1024 5 name");
    t->SetFactory(OtherFactory);
    EXPECT_EQ(t->GetFactory(), &OtherFactory);
    // Cleared because record goes out of scope with this test and the global would otherwise
    // dangle.
    g_made = nullptr;
}

TEST(TypeRepository, DestroyingTheTreeReleasesEveryLevel) {
    // Run under the sanitizers: every category, subcategory, type, text,
    // parameter and message is freed exactly once.
    auto repo = std::make_unique<CTypeRepository>();
    CCategory* top = repo->GetCategory("Top");
    // Two nested subcategories make the release go deeper than one level.
    CCategory* sub = top->GetOrCreateSubcategory("Sub")->GetOrCreateSubcategory("SubSub");
    for (CCategory* c : {top, sub}) {
        CModuleType* t = c->CreateType(c == top ? "t1" : "t2");
        t->SetNames("n", "s", "h");
        t->AddInput("i");
        t->AddOutput("o");
        t->AddFloatParameter("p", 1, 0, 2, 1);
        t->AddMessage(1, "m", "d");
    }
    // Hiding t1 takes it out of its category's list, so the release must not depend on that list
    // to reach the type.
    top->RemoveType("t1");  // hidden, still owned
    EXPECT_EQ(repo->GetTypeCount(), 2u);
    repo.reset();
}

TEST(TypeRepository, DefaultConstructionArgumentsFollowTheCreationParameters) {
    CTypeRepository repo;
    CCategory* c = repo.GetCategory("A");
    struct Case {
        const char* key;
        std::string expected;
    };
    // The first two parameters, here sampling rate and buffer size, are left out of the result, so
    // a type with just these two gives an empty text.
    CModuleType* none = c->CreateType("none");
    none->AddIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    none->AddIntParameter("Buffer Size", 1024, 256, 4096, 0);
    CModuleType* mixed = c->CreateType("mixed");
    mixed->AddIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    mixed->AddIntParameter("Buffer Size", 1024, 256, 4096, 0);
    mixed->AddFloatParameter("a", 500, 1, 20000, 1);
    mixed->AddFloatParameter("b", 0.1f, 0, 1, 1);
    mixed->AddFloatParameter("c", 1e-05f, 0, 1, 1);
    mixed->AddFloatParameter("d", 261.62f, 0, 1000, 1);
    mixed->AddIntParameter("e", -3, -5, 5, 0);
    CModuleType* odd = c->CreateType("odd");
    odd->AddIntParameter("only", 7, 0, 9, 0);  // fewer than two: nothing
    CModuleType* other_kind = c->CreateType("other_kind");
    other_kind->AddIntParameter("r", 1, 1, 1, 0);
    other_kind->AddIntParameter("b", 1, 1, 1, 0);
    other_kind->AddIntParameter("x", 9, 0, 9, 0);
    // The integer default remains 9, but with the kind changed to 5 the expected argument is 0.
    other_kind->GetParameter(2)->SetKind(5);

    // Each argument is followed by a blank, the last one included. Floats appear in short form, so
    // 500 has no decimals and 0.00001 becomes 1e-05.
    const Case cases[] = {{"none", ""}, {"mixed", "500 0.1 1e-05 261.62 -3 "}, {"odd", ""}, {"other_kind", "0 "}};
    for (const Case& k : cases) EXPECT_EQ(default_construction_arguments(*repo.FindType(k.key)), k.expected) << k.key;
}

}  // namespace
