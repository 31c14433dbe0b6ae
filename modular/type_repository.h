#pragma once
// The module type repository: every module type a synth graph can be built
// from, kept under a unique, case-sensitive key inside a tree of categories.
// A type carries the factory that makes its modules, display texts, port
// names for listings, its creation parameters (which describe the words of
// the construction text) and the messages it accepts.
//
// Each class comes with a registration interface (…Fill) and a query
// interface derived from it (…Use). Code that fills a repository sees only
// the Fill side; graph building and listings read through the Use side.
//
// Ownership: the repository owns its top-level categories, a category its
// types and subcategories, a type all its texts, parameters and messages.
// Every text handed in is copied. The key map and the list of all types only
// refer to types owned by their categories.
//
// Threads: filled once on the thread that creates the graph interface, then
// only read; no locks. No operation reports an error: absence is a null
// result.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct t_module;

// Makes a module from its construction text ("rate 1024 words… name"). The
// caller owns the record; null when the module cannot be made.
using t_module_factory = t_module* (*)(const char* construction);

// ---- creation parameters and messages -----------------------------------------------
class QVNParameter {
public:
    virtual ~QVNParameter() = default;
    virtual const char* GetName() const = 0;
    virtual int32_t GetKind() const = 0;  // 0 int, 1 float
    virtual float GetFloatDefault() const = 0;
    virtual float GetFloatMax() const = 0;
    virtual float GetFloatMin() const = 0;
    virtual int32_t GetIntDefault() const = 0;
    virtual int32_t GetIntMax() const = 0;
    virtual int32_t GetIntMin() const = 0;
    virtual uint8_t GetFlag() const = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetKind(int32_t kind) = 0;
    virtual void SetFloatDefault(float value) = 0;
    virtual void SetFloatMax(float value) = 0;
    virtual void SetFloatMin(float value) = 0;
    virtual void SetIntDefault(int32_t value) = 0;
    virtual void SetIntMax(int32_t value) = 0;
    virtual void SetIntMin(int32_t value) = 0;
    virtual void SetFlag(uint8_t flag) = 0;
};

class QVNMessage {
public:
    virtual ~QVNMessage() = default;
    virtual int32_t GetId() const = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual void SetId(int32_t id) = 0;
    virtual void SetName(const char* name) = 0;
    virtual void SetDescription(const char* description) = 0;
};

enum CreationParameterKind : int32_t { PARAMETER_KIND_INT = 0, PARAMETER_KIND_FLOAT = 1 };

class CParameter final : public QVNParameter {
public:
    CParameter(const char* name, int32_t kind);
    const char* GetName() const override { return name_.c_str(); }
    int32_t GetKind() const override { return kind_; }
    float GetFloatDefault() const override { return float_default_; }
    float GetFloatMax() const override { return float_max_; }
    float GetFloatMin() const override { return float_min_; }
    int32_t GetIntDefault() const override { return int_default_; }
    int32_t GetIntMax() const override { return int_max_; }
    int32_t GetIntMin() const override { return int_min_; }
    uint8_t GetFlag() const override { return flag_; }
    void SetName(const char* name) override;
    void SetKind(int32_t kind) override { kind_ = kind; }
    void SetFloatDefault(float value) override { float_default_ = value; }
    void SetFloatMax(float value) override { float_max_ = value; }
    void SetFloatMin(float value) override { float_min_ = value; }
    void SetIntDefault(int32_t value) override { int_default_ = value; }
    void SetIntMax(int32_t value) override { int_max_ = value; }
    void SetIntMin(int32_t value) override { int_min_ = value; }
    void SetFlag(uint8_t flag) override { flag_ = flag; }

private:
    std::string name_;
    int32_t kind_ = PARAMETER_KIND_INT;
    float float_default_ = 0, float_max_ = 0, float_min_ = 0;
    int32_t int_default_ = 0, int_max_ = 0, int_min_ = 0;
    uint8_t flag_ = 0;
};

class CMessage final : public QVNMessage {
public:
    CMessage(int32_t id, const char* name, const char* description);
    int32_t GetId() const override { return id_; }
    const char* GetName() const override { return name_.c_str(); }
    const char* GetDescription() const override { return description_.c_str(); }
    void SetId(int32_t id) override { id_ = id; }
    void SetName(const char* name) override;
    void SetDescription(const char* description) override;

private:
    std::string name_;
    std::string description_;
    int32_t id_;
};

// ---- module types ----------------------------------------------------------------------
class QVNCategoryUse;

// Role flags, kept for listings and editors; nothing in the engine reads them.
enum ModuleTypeRole : int32_t {
    ROLE_A = 0,  // outlet of a subpatch
    ROLE_B,      // inlet of a subpatch
    ROLE_C,
    ROLE_D,      // polyphonic keyboard
    ROLE_E,      // polyphonic mixer
    ROLE_F,      // audio output
    ROLE_G,      // audio input
    ROLE_H,
    ROLE_I,
    ROLE_J,      // module with a variable port layout
    ROLE_COUNT
};

class QVNModuleTypeFill {
public:
    virtual ~QVNModuleTypeFill() = default;
    virtual void SetFactory(t_module_factory factory) = 0;
    virtual void SetNames(const char* display_name, const char* short_name, const char* help_text) = 0;
    virtual void SetLayout(const char* layout) = 0;  // keeps nothing
    virtual void AddInput(const char* name) = 0;
    virtual void AddOutput(const char* name) = 0;
    virtual void AddIntParameter(const char* name, int32_t def, int32_t min, int32_t max, uint8_t flag) = 0;
    virtual void AddFloatParameter(const char* name, float def, float min, float max, uint8_t flag) = 0;
    virtual void AddMessage(int32_t id, const char* name, const char* description) = 0;
    virtual void MarkRole(ModuleTypeRole role) = 0;
    // The named forms of MarkRole.
    void MarkRoleA() { MarkRole(ROLE_A); }
    void MarkRoleB() { MarkRole(ROLE_B); }
    void MarkRoleC() { MarkRole(ROLE_C); }
    void MarkRoleD() { MarkRole(ROLE_D); }
    void MarkRoleE() { MarkRole(ROLE_E); }
    void MarkRoleF() { MarkRole(ROLE_F); }
    void MarkRoleG() { MarkRole(ROLE_G); }
    void MarkRoleH() { MarkRole(ROLE_H); }
    void MarkRoleI() { MarkRole(ROLE_I); }
    void MarkRoleJ() { MarkRole(ROLE_J); }
};

class QVNModuleTypeUse : public QVNModuleTypeFill {
public:
    virtual uint32_t GetInputCount() const = 0;
    virtual uint32_t GetOutputCount() const = 0;
    virtual uint32_t GetParameterCount() const = 0;
    virtual uint32_t GetMessageCount() const = 0;
    virtual bool HasRole(ModuleTypeRole role) const = 0;
    bool HasRoleA() const { return HasRole(ROLE_A); }
    bool HasRoleB() const { return HasRole(ROLE_B); }
    bool HasRoleC() const { return HasRole(ROLE_C); }
    bool HasRoleD() const { return HasRole(ROLE_D); }
    bool HasRoleE() const { return HasRole(ROLE_E); }
    bool HasRoleF() const { return HasRole(ROLE_F); }
    bool HasRoleG() const { return HasRole(ROLE_G); }
    bool HasRoleH() const { return HasRole(ROLE_H); }
    bool HasRoleI() const { return HasRole(ROLE_I); }
    bool HasRoleJ() const { return HasRole(ROLE_J); }
    virtual const char* GetKey() const = 0;
    virtual const char* GetDisplayName() const = 0;  // null until SetNames
    virtual const char* GetShortName() const = 0;    // null until SetNames
    virtual const char* GetHelpText() const = 0;     // null until SetNames
    virtual const char* GetLayout() const = 0;       // always null
    virtual const char* GetInputName(uint32_t index) const = 0;
    virtual const char* GetOutputName(uint32_t index) const = 0;
    virtual QVNParameter* GetParameter(uint32_t index) const = 0;
    virtual QVNMessage* FindMessage(int32_t id) const = 0;  // the first added with this id
    virtual QVNMessage* GetMessage(uint32_t index) const = 0;
    virtual QVNCategoryUse* GetCategory() const = 0;
    // Calls the factory; null when there is none.
    virtual t_module* Create(const char* construction) const = 0;
    virtual t_module_factory GetFactory() const = 0;
};

class CCategory;

class CModuleType final : public QVNModuleTypeUse {
public:
    CModuleType(const char* key, CCategory* category);
    ~CModuleType() override;
    CModuleType(const CModuleType&) = delete;
    CModuleType& operator=(const CModuleType&) = delete;

    void SetFactory(t_module_factory factory) override { factory_ = factory; }
    void SetNames(const char* display_name, const char* short_name, const char* help_text) override;
    void SetLayout(const char*) override {}
    void AddInput(const char* name) override;
    void AddOutput(const char* name) override;
    void AddIntParameter(const char* name, int32_t def, int32_t min, int32_t max, uint8_t flag) override;
    void AddFloatParameter(const char* name, float def, float min, float max, uint8_t flag) override;
    void AddMessage(int32_t id, const char* name, const char* description) override;
    void MarkRole(ModuleTypeRole role) override;

    uint32_t GetInputCount() const override { return static_cast<uint32_t>(inputs_.size()); }
    uint32_t GetOutputCount() const override { return static_cast<uint32_t>(outputs_.size()); }
    uint32_t GetParameterCount() const override { return static_cast<uint32_t>(parameters_.size()); }
    uint32_t GetMessageCount() const override { return static_cast<uint32_t>(messages_.size()); }
    bool HasRole(ModuleTypeRole role) const override;
    const char* GetKey() const override { return key_.c_str(); }
    const char* GetDisplayName() const override { return has_names_ ? display_name_.c_str() : nullptr; }
    const char* GetShortName() const override { return has_names_ ? short_name_.c_str() : nullptr; }
    const char* GetHelpText() const override { return has_names_ ? help_text_.c_str() : nullptr; }
    const char* GetLayout() const override { return nullptr; }
    const char* GetInputName(uint32_t index) const override;
    const char* GetOutputName(uint32_t index) const override;
    QVNParameter* GetParameter(uint32_t index) const override;
    QVNMessage* FindMessage(int32_t id) const override;
    QVNMessage* GetMessage(uint32_t index) const override;
    QVNCategoryUse* GetCategory() const override;
    t_module* Create(const char* construction) const override;
    t_module_factory GetFactory() const override { return factory_; }

    // Each removes the entry at the index and moves the later ones down; an
    // index out of range changes nothing.
    void RemoveInput(uint32_t index);
    void RemoveOutput(uint32_t index);
    void RemoveParameter(uint32_t index);
    void RemoveMessage(uint32_t index);

private:
    const std::string key_;
    bool has_names_ = false;
    std::string display_name_, short_name_, help_text_;
    std::vector<std::string> inputs_, outputs_;
    std::vector<std::unique_ptr<CMessage>> messages_;
    std::vector<std::unique_ptr<CParameter>> parameters_;
    CCategory* category_;
    t_module_factory factory_ = nullptr;
    bool roles_[ROLE_COUNT] = {};
};

// ---- categories ----------------------------------------------------------------------------
class QVNCategoryFill {
public:
    virtual ~QVNCategoryFill() = default;
    // A new type, or null when the repository already holds the key.
    virtual QVNModuleTypeFill* CreateType(const char* key) = 0;
    virtual QVNCategoryFill* GetOrCreateSubcategory(const char* name) = 0;
};

class QVNCategoryUse : public QVNCategoryFill {
public:
    virtual const char* GetName() const = 0;
    virtual uint32_t GetTypeCount() const = 0;  // this category's own types only
    virtual QVNModuleTypeUse* GetTypeByIndex(uint32_t index) const = 0;
    // Hides the type from this category's list; it stays registered.
    virtual void RemoveType(const char* key) = 0;
    virtual uint32_t GetSubcategoryCount() const = 0;
    virtual QVNCategoryUse* GetSubcategoryByIndex(uint32_t index) const = 0;
};

class CTypeRepository;

class CCategory final : public QVNCategoryUse {
public:
    CCategory(const char* name, CTypeRepository* repository, CCategory* parent);
    ~CCategory() override;
    CCategory(const CCategory&) = delete;
    CCategory& operator=(const CCategory&) = delete;

    CModuleType* CreateType(const char* key) override;
    CCategory* GetOrCreateSubcategory(const char* name) override;
    const char* GetName() const override { return name_.c_str(); }
    uint32_t GetTypeCount() const override { return static_cast<uint32_t>(types_.size()); }
    CModuleType* GetTypeByIndex(uint32_t index) const override;
    void RemoveType(const char* key) override;
    uint32_t GetSubcategoryCount() const override { return static_cast<uint32_t>(subcategories_.size()); }
    CCategory* GetSubcategoryByIndex(uint32_t index) const override;

    CCategory* GetParent() const { return parent_; }

private:
    std::string name_;
    CTypeRepository* repository_;
    CCategory* parent_;
    // Types stay owned here even after RemoveType hides them from `types_`.
    std::vector<CModuleType*> types_;
    std::vector<std::unique_ptr<CModuleType>> owned_types_;
    std::vector<std::unique_ptr<CCategory>> subcategories_;
};

// ---- the repository -------------------------------------------------------------------------
class QVNTypeRepositoryFill {
public:
    virtual ~QVNTypeRepositoryFill() = default;
    virtual int32_t GetInterfaceVersion() const = 0;  // 1
    // The top-level category with this name, created (empty) when missing.
    virtual QVNCategoryFill* GetCategory(const char* name) = 0;
};

class QVNTypeRepositoryUse : public QVNTypeRepositoryFill {
public:
    virtual uint32_t GetTypeCount() const = 0;  // every registered type
    virtual QVNModuleTypeUse* FindType(const char* key) const = 0;
    virtual QVNModuleTypeUse* GetTypeByIndex(uint32_t index) const = 0;  // registration order
    virtual uint32_t GetCategoryCount() const = 0;
    virtual QVNCategoryUse* FindCategory(const char* name) const = 0;
    virtual QVNCategoryUse* GetCategoryByIndex(uint32_t index) const = 0;
};

class CTypeRepository final : public QVNTypeRepositoryUse {
public:
    CTypeRepository() = default;
    ~CTypeRepository() override;
    CTypeRepository(const CTypeRepository&) = delete;
    CTypeRepository& operator=(const CTypeRepository&) = delete;

    int32_t GetInterfaceVersion() const override { return 1; }
    CCategory* GetCategory(const char* name) override;
    uint32_t GetTypeCount() const override { return static_cast<uint32_t>(key_map_.size()); }
    CModuleType* FindType(const char* key) const override;
    CModuleType* GetTypeByIndex(uint32_t index) const override;
    uint32_t GetCategoryCount() const override { return static_cast<uint32_t>(categories_.size()); }
    CCategory* FindCategory(const char* name) const override;
    CCategory* GetCategoryByIndex(uint32_t index) const override;

private:
    friend class CCategory;
    void Register(CModuleType* type);
    void Unregister(CModuleType* type);

    std::vector<std::unique_ptr<CCategory>> categories_;
    std::vector<CModuleType*> all_types_;
    std::map<std::string, CModuleType*> key_map_;  // byte-wise key order
};

// The construction arguments the graph interface writes when a script gives
// none: for every creation parameter from the third on, its int default (int
// kind) or float default (float kind, as a stream writes a float by default),
// "0" for any other kind, each followed by one blank. Classic locale.
std::string default_construction_arguments(const QVNModuleTypeUse& type);
