#include "shells/shell_common/vellum_engine.h"

#include <utility>

#include "common/class_loader.h"
#include "common/module_path.h"
#include "common/shared_names.h"

namespace shells
{

bool RunVellumSkin(const wchar_t* package, const wchar_t* layout, const wchar_t* baseFolder)
{
    const ATL::CStringW enginePath = common::HostRelativePath(names::kVellumBesideProgram);
    if (enginePath.IsEmpty()) return false;
    ATL::CComPtr<IVellumEngine> engine;
    if (FAILED(common::CoCreateInstanceFromDll(enginePath, names::kVellumClassId, names::kVellumInterfaceId,
                                               reinterpret_cast<void**>(&engine))) ||
        !engine)
        return false;
    return RunVellumSkin(std::move(engine), package, layout, baseFolder);
}

bool RunVellumSkin(ATL::CComPtr<IVellumEngine> engine, const wchar_t* package, const wchar_t* layout,
                   const wchar_t* baseFolder)
{
    if (!engine) return false;
    const bool ran = SUCCEEDED(engine->Initialize());
    if (ran)
    {
        if (baseFolder) engine->SetBaseFolder(baseFolder);
        engine->OpenSkinPackage(package, layout);
        int result = 0;
        engine->Run(&result);
    }
    engine.Release();
    return ran;
}

} // namespace shells
