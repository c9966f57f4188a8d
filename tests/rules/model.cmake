# Tests of the rule model, its text form, the field type parser, comment directives and the
# per-file rules converter.
qelvok_test(rules_model_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_field_type_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_directives_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_convert_test.cpp
  DEPS qelvok_rules qelvok_parser qelvok_string_table qelvok_support)
