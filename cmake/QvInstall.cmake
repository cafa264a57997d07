# What the installation package holds (packaging/ makes the .deb from these rules with
# CPack). Every program made with qv_add_program goes into the installation folder by
# itself; the client library, the pages, data files and systemd units say so with the
# functions below, next to the target or file they install.
include_guard(GLOBAL)

# The installation folder, relative to the package's root.
set(QV_INSTALL_DIR opt/Quvo/Quvonet)
set(QV_INSTALL_PATH /${QV_INSTALL_DIR})
# The project's own shared libraries (the object runtime libqvcom.so) lie beside the
# programs, the libraries it brings along (V8) in the lib folder.
set(QV_INSTALL_LIBRARY_RPATH "$ORIGIN;$ORIGIN/lib")

# qv_install_program(target): a program into the installation folder.
function(qv_install_program target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QV_INSTALL_LIBRARY_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${QV_INSTALL_DIR})
endfunction()

# qv_install_library(target [SELF_REGISTER]): a shared library that programs load by its
# path (the client library qvsc.so) into the installation folder. With SELF_REGISTER the
# package runs the library's own registration (DllRegisterServer) when it is installed
# and its removal (DllUnregisterServer) before it is removed.
function(qv_install_library target)
    cmake_parse_arguments(ARG "SELF_REGISTER" "" "" ${ARGN})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QV_INSTALL_LIBRARY_RPATH}")
    install(TARGETS ${target} LIBRARY DESTINATION ${QV_INSTALL_DIR})
    if(ARG_SELF_REGISTER)
        set_property(GLOBAL APPEND PROPERTY QV_INSTALL_SELF_REGISTERED ${target})
    endif()
endfunction()

# The installation folder, or the folder of it that a DESTINATION names.
function(qv_install_destination out folder)
    if(folder)
        set(${out} ${QV_INSTALL_DIR}/${folder} PARENT_SCOPE)
    else()
        set(${out} ${QV_INSTALL_DIR} PARENT_SCOPE)
    endif()
endfunction()

# qv_install_files([DESTINATION folder] files...): data files into the installation
# folder, or into a folder of it.
function(qv_install_files)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    qv_install_destination(destination "${ARG_DESTINATION}")
    install(FILES ${ARG_UNPARSED_ARGUMENTS} DESTINATION ${destination})
endfunction()

# qv_install_directory(folder [DESTINATION folder]): a folder with its contents (pages and
# their images), under the installation folder or a folder of it.
function(qv_install_directory folder)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    qv_install_destination(destination "${ARG_DESTINATION}")
    install(DIRECTORY ${folder} DESTINATION ${destination})
endfunction()

# qv_install_unit(file): a systemd unit, which the package enables.
function(qv_install_unit file)
    install(FILES ${file} DESTINATION lib/systemd/system)
    get_filename_component(name ${file} NAME)
    set_property(GLOBAL APPEND PROPERTY QV_INSTALL_UNITS ${name})
endfunction()

# The language folders (1033/qvres.dll, ...) beside the programs.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/ DESTINATION ${QV_INSTALL_DIR})
