# The programs are built into one folder with the language resource folders of res/
# beside them (bin/1033/qvres.dll, ...), so a built program finds its texts as an
# installed one does.
set(QV_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)

file(GLOB QV_RES_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/res/*/*)
set(QV_RES_OUTPUTS)
foreach(file IN LISTS QV_RES_FILES)
    add_custom_command(
        OUTPUT ${QV_PROGRAM_DIR}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/res/${file} ${QV_PROGRAM_DIR}/${file}
        DEPENDS ${CMAKE_SOURCE_DIR}/res/${file}
        COMMENT "Copying res/${file}")
    list(APPEND QV_RES_OUTPUTS ${QV_PROGRAM_DIR}/${file})
endforeach()
add_custom_target(qv_res ALL DEPENDS ${QV_RES_OUTPUTS})

include(${CMAKE_CURRENT_LIST_DIR}/QvInstall.cmake)

# qv_add_program(name [DESCRIPTION text] sources...): a deliverable program in the
# program folder, carrying its version record (the project's version, build 0), and in
# the installation package.
function(qv_add_program name)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    if(NOT ARG_DESCRIPTION)
        set(ARG_DESCRIPTION ${name})
    endif()
    set(QV_VERSION_TARGET ${name})
    set(QV_VERSION_DESCRIPTION ${ARG_DESCRIPTION})
    set(QV_VERSION_PRODUCT "Quvonet")
    set(QV_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0")
    set(record ${CMAKE_CURRENT_BINARY_DIR}/${name}_version_record.c)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version_record.c.in ${record} @ONLY)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${record})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_PROGRAM_DIR})
    add_dependencies(${name} qv_res)
    qv_install_program(${name})
endfunction()
