# V8 10.2 from Debian's libnode, unpacked into third_party/libnode by scripts/setup.sh
# (libnode-dev cannot be installed beside the machine's own Node.js package). The target
# qv_v8 gives the headers and links libnode: built programs find it through CMake's build
# run path, installed ones in the lib folder beside them (cmake/QvInstall.cmake).
include_guard(GLOBAL)

set(QV_LIBNODE_ROOT ${CMAKE_SOURCE_DIR}/third_party/libnode/usr CACHE PATH "The unpacked libnode (usr folder)")
set(QV_LIBNODE_INCLUDE ${QV_LIBNODE_ROOT}/include/node)
file(GLOB QV_LIBNODE_LIBRARY ${QV_LIBNODE_ROOT}/lib/*/libnode.so.[0-9]*)
list(SORT QV_LIBNODE_LIBRARY)
list(LENGTH QV_LIBNODE_LIBRARY QV_LIBNODE_COUNT)
if(NOT EXISTS ${QV_LIBNODE_INCLUDE}/v8.h OR NOT EXISTS ${QV_LIBNODE_INCLUDE}/libplatform/libplatform.h
   OR NOT QV_LIBNODE_COUNT EQUAL 1)
    message(FATAL_ERROR
        "V8 is missing: expected the headers in ${QV_LIBNODE_INCLUDE} and one libnode.so.N under "
        "${QV_LIBNODE_ROOT}/lib. Run scripts/setup.sh, which unpacks Debian's libnode there.")
endif()
get_filename_component(QV_LIBNODE_LIBDIR ${QV_LIBNODE_LIBRARY} DIRECTORY)

add_library(qv_v8 INTERFACE)
target_include_directories(qv_v8 SYSTEM INTERFACE ${QV_LIBNODE_INCLUDE})
target_link_libraries(qv_v8 INTERFACE ${QV_LIBNODE_LIBRARY} Threads::Threads)
# libnode has no RTTI: the sanitizer's check of dynamic types cannot read its objects, and
# libnode calls the program's copies of inline library functions (std::shared_ptr's), so
# every part of a program that links V8 goes without that check.
if(QV_SANITIZE OR QV_FUZZ)
    target_compile_options(qv_v8 INTERFACE -fno-sanitize=vptr)
endif()
if(QV_TSAN)
    target_sources(qv_v8 INTERFACE ${CMAKE_CURRENT_LIST_DIR}/v8_tsan_suppressions.cpp)
endif()
