# Gives the generated parser the classic yacc recovery: while recovering
# (fewer than three tokens shifted since the last error) a token that has no
# action is discarded and the next one is tried in the same state. Bison's
# own skeleton pops back to an error-shifting state instead, which re-runs
# the error productions (and their messages) once per discarded token.
file(READ ${INPUT} text)
set(anchor "          yychar = OXG_OX_YYEMPTY;\n        }\n    }\n")
string(FIND "${text}" "${anchor}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "patch_parser: recovery code of the generated parser not found")
endif()
string(REPLACE "${anchor}"
  "          yychar = OXG_OX_YYEMPTY;\n          goto yybackup;\n        }\n    }\n" text "${text}")
file(WRITE ${OUTPUT}.tmp "${text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
