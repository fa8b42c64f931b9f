# Runs at install time (install(SCRIPT)), when the prefix is known: writes the desktop entry with the
# installed binary's absolute path and installs it. Expects LUMENVANE_DESKTOP_TEMPLATE and
# LUMENVANE_DESKTOP_STAGING.
set(binary "${CMAKE_INSTALL_PREFIX}/bin/lumenvane")

# A desktop entry's string escapes: backslash, then the control characters.
function(desktop_string value out)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Exec: an argument with a reserved character is quoted, and inside the quotes " ` $ \ take a
# backslash; % is doubled; then the string escapes apply to the whole.
set(argument "${binary}")
if(argument MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\"" argument "${argument}")
    string(REPLACE "`" "\\`" argument "${argument}")
    string(REPLACE "$" "\\$" argument "${argument}")
    set(argument "\"${argument}\"")
endif()
string(REPLACE "%" "%%" argument "${argument}")
desktop_string("${argument}" LUMENVANE_EXEC)
desktop_string("${binary}" LUMENVANE_TRYEXEC)

configure_file("${LUMENVANE_DESKTOP_TEMPLATE}" "${LUMENVANE_DESKTOP_STAGING}/lumenvane.desktop" @ONLY)
file(INSTALL "${LUMENVANE_DESKTOP_STAGING}/lumenvane.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
