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

# qv_add_program(name sources...): a deliverable program in the program folder.
function(qv_add_program name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_PROGRAM_DIR})
    add_dependencies(${name} qv_res)
endfunction()
