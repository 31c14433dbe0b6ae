#pragma once
// The FObject type answers of the wrapper's classes: the SDK's OBJ_METHODS
// names a class after its C++ name, ours carry their own class names.
#include <base/source/fobject.h>

#define QVN_FOBJECT_METHODS(classNameText)                                                      \
    static Steinberg::FClassID getFClassID() { return classNameText; }                          \
    Steinberg::FClassID isA() const override { return getFClassID(); }                          \
    bool isA(Steinberg::FClassID s) const override { return isTypeOf(s, false); }               \
    bool isTypeOf(Steinberg::FClassID s, bool askBaseClass = true) const override {             \
        return classIDsEqual(s, getFClassID()) || (askBaseClass && FObject::isTypeOf(s, true)); \
    }                                                                                           \
    REFCOUNT_METHODS(Steinberg::FObject)
