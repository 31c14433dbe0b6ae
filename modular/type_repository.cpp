/*
 * Builds and answers queries on a tree of module types that share one key space. A category's
 * CreateType makes the type, keeps ownership and registers it with the repository, whose key map
 * and list then reach it from any depth of the tree. The map and list hold plain pointers, so
 * teardown goes through the categories, which unregister each type before destroying it. Index
 * lookups out of range give null. A separate function turns a type's parameter defaults into
 * construction text.
 */
#include "modular/type_repository.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace {

// Null texts are stored as empty ones; passing the stored text itself keeps it.
void ReplaceText(std::string& stored, const char* text) {
    if (text == stored.c_str()) return;
    stored = text ? text : "";
}

// The result points into the string held by the vector, so adding or removing a port name can
// invalidate it.
const char* NameAt(const std::vector<std::string>& names, uint32_t index) {
    return index < names.size() ? names[index].c_str() : nullptr;
}

template <typename T>
void EraseAt(std::vector<T>& list, uint32_t index) {
    if (index < list.size()) list.erase(list.begin() + index);
}

}  // namespace

// ---- parameters and messages ---------------------------------------------------------

CParameter::CParameter(const char* name, int32_t kind) : name_(name ? name : ""), kind_(kind) {}

void CParameter::SetName(const char* name) { ReplaceText(name_, name); }

CMessage::CMessage(int32_t id, const char* name, const char* description)
    : name_(name ? name : ""), description_(description ? description : ""), id_(id) {}

void CMessage::SetName(const char* name) { ReplaceText(name_, name); }
void CMessage::SetDescription(const char* description) { ReplaceText(description_, description); }

// ---- module types -----------------------------------------------------------------------

CModuleType::CModuleType(const char* key, CCategory* category) : key_(key ? key : ""), category_(category) {}

// Each pass removes the front entry, so every loop ends once its list is empty, and entries go in
// the order they were added.
CModuleType::~CModuleType() {
    while (!inputs_.empty()) RemoveInput(0);
    while (!outputs_.empty()) RemoveOutput(0);
    while (!messages_.empty()) RemoveMessage(0);
    while (!parameters_.empty()) RemoveParameter(0);
}

// All three texts are set together and one flag covers them: after SetNames("Osc", nullptr,
// nullptr) the short name reads as "" and no longer as null.
void CModuleType::SetNames(const char* display_name, const char* short_name, const char* help_text) {
    ReplaceText(display_name_, display_name);
    ReplaceText(short_name_, short_name);
    ReplaceText(help_text_, help_text);
    has_names_ = true;
}

void CModuleType::AddInput(const char* name) { inputs_.emplace_back(name ? name : ""); }
void CModuleType::AddOutput(const char* name) { outputs_.emplace_back(name ? name : ""); }

// The values are stored as given, without checking that the default lies between min and max. Call
// order matters, because a parameter's index is its position in the construction text.
void CModuleType::AddIntParameter(const char* name, int32_t def, int32_t min, int32_t max, uint8_t flag) {
    auto p = std::make_unique<CParameter>(name, PARAMETER_KIND_INT);
    p->SetIntDefault(def);
    p->SetIntMin(min);
    p->SetIntMax(max);
    p->SetFlag(flag);
    parameters_.push_back(std::move(p));
}

void CModuleType::AddFloatParameter(const char* name, float def, float min, float max, uint8_t flag) {
    auto p = std::make_unique<CParameter>(name, PARAMETER_KIND_FLOAT);
    p->SetFloatDefault(def);
    p->SetFloatMin(min);
    p->SetFloatMax(max);
    p->SetFlag(flag);
    parameters_.push_back(std::move(p));
}

// Ids are not checked for duplicates; a second message with the same id is reachable by index but
// not through FindMessage.
void CModuleType::AddMessage(int32_t id, const char* name, const char* description) {
    messages_.push_back(std::make_unique<CMessage>(id, name, description));
}

// The range check guards the array index; ROLE_COUNT itself is refused. A role once marked stays
// set.
void CModuleType::MarkRole(ModuleTypeRole role) {
    if (role >= 0 && role < ROLE_COUNT) roles_[role] = true;
}

bool CModuleType::HasRole(ModuleTypeRole role) const { return role >= 0 && role < ROLE_COUNT && roles_[role]; }

const char* CModuleType::GetInputName(uint32_t index) const { return NameAt(inputs_, index); }
const char* CModuleType::GetOutputName(uint32_t index) const { return NameAt(outputs_, index); }

QVNParameter* CModuleType::GetParameter(uint32_t index) const {
    return index < parameters_.size() ? parameters_[index].get() : nullptr;
}

QVNMessage* CModuleType::GetMessage(uint32_t index) const {
    return index < messages_.size() ? messages_[index].get() : nullptr;
}

QVNMessage* CModuleType::FindMessage(int32_t id) const {
    for (const auto& m : messages_)
        if (m->GetId() == id) return m.get();
    return nullptr;
}

QVNCategoryUse* CModuleType::GetCategory() const { return category_; }

t_module* CModuleType::Create(const char* construction) const {
    return factory_ ? factory_(construction) : nullptr;
}

void CModuleType::RemoveInput(uint32_t index) { EraseAt(inputs_, index); }
void CModuleType::RemoveOutput(uint32_t index) { EraseAt(outputs_, index); }
// Erasing also destroys the parameter, so a pointer obtained earlier from GetParameter for it
// becomes invalid.
void CModuleType::RemoveParameter(uint32_t index) { EraseAt(parameters_, index); }
void CModuleType::RemoveMessage(uint32_t index) { EraseAt(messages_, index); }

// ---- categories ---------------------------------------------------------------------------

CCategory::CCategory(const char* name, CTypeRepository* repository, CCategory* parent)
    : name_(name ? name : ""), repository_(repository), parent_(parent) {}

CCategory::~CCategory() {
    // Unregister before destroying so the repository never holds a dangling type.
    for (auto& type : owned_types_) {
        // Unregister reads the type's key, so it must run while the type is alive. The loop walks
        // the owned types, not the listed ones, so types hidden by RemoveType are unregistered
        // too.
        repository_->Unregister(type.get());
        type.reset();
    }
    subcategories_.clear();
}

CModuleType* CCategory::CreateType(const char* key) {
    // The key must be new to the whole repository, not just to this category. A null key is
    // refused, an empty one is not.
    if (!key || repository_->FindType(key)) return nullptr;
    owned_types_.push_back(std::make_unique<CModuleType>(key, this));
    CModuleType* type = owned_types_.back().get();
    types_.push_back(type);
    repository_->Register(type);
    return type;
}

CCategory* CCategory::GetOrCreateSubcategory(const char* name) {
    const char* wanted = name ? name : "";
    // Only direct children are compared, so the same name may occur again under another parent.
    for (auto& sub : subcategories_)
        if (sub->name_ == wanted) return sub.get();
    subcategories_.push_back(std::make_unique<CCategory>(wanted, repository_, this));
    return subcategories_.back().get();
}

CModuleType* CCategory::GetTypeByIndex(uint32_t index) const {
    return index < types_.size() ? types_[index] : nullptr;
}

void CCategory::RemoveType(const char* key) {
    if (!key) return;
    for (auto it = types_.begin(); it != types_.end(); ++it) {
        if (std::strcmp((*it)->GetKey(), key) == 0) {
            // Erasing invalidates the iterator, hence the immediate return; keys are unique, so no
            // second match can follow. The key stays taken: FindType still finds the type and
            // CreateType still refuses the key.
            types_.erase(it);
            return;
        }
    }
}

CCategory* CCategory::GetSubcategoryByIndex(uint32_t index) const {
    return index < subcategories_.size() ? subcategories_[index].get() : nullptr;
}

// ---- the repository ---------------------------------------------------------------------------

CTypeRepository::~CTypeRepository() {
    // Categories must go while the map and list still exist, since their destructors call
    // Unregister. Left to member destruction, which runs in reverse declaration order, the map and
    // list would die first.
    for (auto& category : categories_) category.reset();
    categories_.clear();
}

CCategory* CTypeRepository::GetCategory(const char* name) {
    // A null name is looked up and stored as "", so null and "" lead to the same category.
    if (CCategory* found = FindCategory(name)) return found;
    categories_.push_back(std::make_unique<CCategory>(name, this, nullptr));
    return categories_.back().get();
}

CModuleType* CTypeRepository::FindType(const char* key) const {
    if (!key) return nullptr;
    auto it = key_map_.find(key);
    return it == key_map_.end() ? nullptr : it->second;
}

CModuleType* CTypeRepository::GetTypeByIndex(uint32_t index) const {
    return index < all_types_.size() ? all_types_[index] : nullptr;
}

CCategory* CTypeRepository::FindCategory(const char* name) const {
    const char* wanted = name ? name : "";
    for (const auto& category : categories_)
        if (std::strcmp(category->GetName(), wanted) == 0 &&
            std::strlen(category->GetName()) == std::strlen(wanted))
            return category.get();
    return nullptr;
}

CCategory* CTypeRepository::GetCategoryByIndex(uint32_t index) const {
    return index < categories_.size() ? categories_[index].get() : nullptr;
}

void CTypeRepository::Register(CModuleType* type) {
    // emplace would keep an existing entry; CreateType has already ruled out a duplicate. Map and
    // list must grow together, because GetTypeCount reads the map while GetTypeByIndex reads the
    // list.
    key_map_.emplace(type->GetKey(), type);
    all_types_.push_back(type);
}

void CTypeRepository::Unregister(CModuleType* type) {
    auto it = key_map_.find(type->GetKey());
    // The pointer comparison keeps a type from removing an entry that belongs to another type
    // under the same key.
    if (it != key_map_.end() && it->second == type) key_map_.erase(it);
    for (auto t = all_types_.begin(); t != all_types_.end(); ++t) {
        if (*t == type) {
            all_types_.erase(t);
            break;
        }
    }
}

// ---- default construction arguments ----------------------------------------------------------

std::string default_construction_arguments(const QVNModuleTypeUse& type) {
    std::ostringstream out;
    // Under another global locale 1024 could come out as "1,024" or 0.5 as "0,5", which would
    // change the words.
    out.imbue(std::locale::classic());
    // With int defaults 7, 8, 5 and a float default 0.5, the first two are skipped and the result
    // is "5 0.5 ". Two parameters or fewer give an empty text.
    for (uint32_t i = 2; i < type.GetParameterCount(); ++i) {
        const QVNParameter* p = type.GetParameter(i);
        if (p && p->GetKind() == PARAMETER_KIND_INT)
            out << p->GetIntDefault();
        else if (p && p->GetKind() == PARAMETER_KIND_FLOAT)
            out << p->GetFloatDefault();
        else
            out << '0';
        out << ' ';
    }
    return out.str();
}
