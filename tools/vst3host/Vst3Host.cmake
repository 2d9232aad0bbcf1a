# A small VST3 host of our own, built on the SDK interface headers that ship with
# JUCE. It loads the built bundle the way a host does; no JUCE code is involved.
# Included by tools/ and, in the sanitizer build (which has no tools), by the tests
# that host an instrumented bundle.
set(VST3_SDK_DIR "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
if(NOT EXISTS "${VST3_SDK_DIR}/pluginterfaces")
    set(VST3_SDK_DIR "/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK")
endif()

set(TALVO_VST3HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(talvo_vst3host STATIC
    ${TALVO_VST3HOST_DIR}/Vst3Module.cpp
    ${TALVO_VST3HOST_DIR}/Vst3Plugin.cpp
    ${TALVO_VST3HOST_DIR}/HostObjects.cpp
    ${TALVO_VST3HOST_DIR}/VstPresetFile.cpp
    ${VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp
    ${VST3_SDK_DIR}/pluginterfaces/base/coreiids.cpp
    ${VST3_SDK_DIR}/public.sdk/source/vst/vstinitiids.cpp)
target_include_directories(talvo_vst3host SYSTEM PUBLIC ${VST3_SDK_DIR})
target_include_directories(talvo_vst3host PUBLIC ${TALVO_VST3HOST_DIR})
target_link_libraries(talvo_vst3host PUBLIC ${CMAKE_DL_LIBS})
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(talvo_vst3host PRIVATE -Wno-deprecated-declarations)
endif()

# Where the freshly built bundle lands; tests and tools default to it.
function(talvo_use_built_bundle target)
    target_compile_definitions(${target} PRIVATE
        TALVO_BUILT_BUNDLE="$<TARGET_FILE_DIR:Talvo_VST3>/../.."
        TALVO_VERSION="${PROJECT_VERSION}")
    add_dependencies(${target} Talvo_VST3)
endfunction()
