// Integrity of the message catalogs shipped in quelvar/intl of the source tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/text.hpp"

namespace catalogs = quelvar::cli::catalogs;
namespace languages = quelvar::text::languages;
namespace file_handling = quelvar::os::file_handling;
namespace text = quelvar::text;
namespace fs = std::filesystem;

namespace {

// Compares three views of the message catalogs: a hand-kept list of key paths, the JSON files
// found under the source tree, and the interface languages that the library offers. The helpers
// read the disk afresh on each call and turn a language's catalogs into a set of KeyPath values,
// so agreement between languages comes down to set membership. English is the reference: it is
// held against the list in both directions, and the other languages are then measured against
// English and the list. Shape is a test of its own, because the path helpers take the nesting for
// granted. The tests share constants but no mutable state, so they may run in any order.
const fs::path SOURCE_DIR = QUELVAR_SOURCE_DIR;
// Must stay below SOURCE_DIR, since namespace-scope objects of one source file are initialised
// from top to bottom. The constant on the right has to be a relative path: operator/ drops its
// left side when the right side is absolute.
const fs::path INTL_DIR = SOURCE_DIR / catalogs::INTL_CONTENT_PATH;

// A key path within one catalog: the section, then a key, then perhaps a member.
struct KeyPath {
    // Module path without language and without ".json", spelled with forward slashes on any
    // platform, such as "cli/show_qr". catalogs_of produces the same spelling, which is what makes
    // paths read from disk comparable with the listed ones.
    std::string catalog;
    // Two elements for a plain text, as {"review", "msg_yes"}, and three for a text of an option,
    // as {"show_qr", "arg_file", "help"}. The inventory test takes front() as the section, so a
    // row may not leave this empty.
    std::vector<std::string> path;
    // Supplies the ordering that std::set<KeyPath> needs. Members are compared in declaration
    // order, so a set is sorted by catalog first and then element by element along the path.
    auto operator<=>(const KeyPath&) const = default;
};

// Every text the program looks up.
const std::vector<KeyPath>& inventory() {
    // Kept as a vector rather than a set so that a row listed twice can still be noticed by its
    // size. A new text needs a row here and the key in the English catalog; unless it belongs to
    // ENGLISH_ONLY_CATALOG, each other language directory needs the key too, or
    // EveryLanguageTranslatesEveryKey fails. Rows with three elements name a member of an option,
    // rows with two name a msg_ or err_ text.
    static const std::vector<KeyPath> paths = {
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_existing_mnemonic", "help"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic", "help"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic", "prompt"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic_password", "help"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic_password", "prompt"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic_password", "confirm"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic_password", "mismatch"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_validator_start_index", "help"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_validator_start_index", "prompt"}},
        {"cli/existing_mnemonic", {"existing_mnemonic", "arg_validator_start_index", "confirm"}},
        {"cli/existing_mnemonic", {"validate_mnemonic", "err_invalid_mnemonic"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "num_validators", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "num_validators", "prompt"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "folder", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "chain", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "chain", "prompt"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "keystore_password", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "keystore_password", "prompt"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "keystore_password", "confirm"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "keystore_password", "mismatch"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "zel1_withdrawal_address", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "compounding", "help"}},
        {"cli/generate_keys", {"generate_keys_arguments_decorator", "amount", "help"}},
        {"cli/generate_keys", {"generate_keys", "msg_compounding_withdrawal"}},
        {"cli/generate_keys", {"generate_keys", "msg_amount_below_activation"}},
        {"cli/generate_keys", {"generate_keys", "err_compounding_needs_address"}},
        {"cli/generate_keys", {"generate_keys", "msg_key_creation"}},
        {"cli/generate_keys", {"generate_keys", "err_verify_keystores"}},
        {"cli/generate_keys", {"generate_keys", "err_verify_deposit"}},
        {"cli/generate_keys", {"generate_keys", "msg_creation_success"}},
        {"cli/generate_keys", {"generate_keys", "msg_pause"}},
        {"cli/generate_keys", {"generate_keys", "msg_keys_already_written"}},
        {"cli/generate_keys", {"generate_keys", "msg_keys_already_written_more"}},
        {"cli/new_mnemonic", {"new_mnemonic", "arg_new_mnemonic", "help"}},
        {"cli/new_mnemonic", {"new_mnemonic", "arg_mnemonic_language", "help"}},
        {"cli/new_mnemonic", {"new_mnemonic", "arg_mnemonic_language", "prompt"}},
        {"cli/new_mnemonic", {"new_mnemonic", "arg_mnemonic_language", "default"}},
        {"cli/new_mnemonic", {"new_mnemonic", "msg_mnemonic_presentation"}},
        {"cli/new_mnemonic", {"new_mnemonic", "msg_press_any_key"}},
        {"cli/new_mnemonic", {"new_mnemonic", "msg_mnemonic_retype_prompt"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_generate_bls_to_execution_change", "help"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_bls_to_execution_changes_folder", "help"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "arg_chain", "help"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "arg_chain", "prompt"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_validator_start_index", "help"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_validator_start_index", "prompt"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "arg_validator_indices", "help"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_validator_indices", "prompt"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_bls_withdrawal_credentials_list", "help"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_bls_withdrawal_credentials_list", "prompt"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "arg_execution_address", "help"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_execution_address", "prompt"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_execution_address", "confirm"}},
        {"cli/generate_bls_to_execution_change",
         {"generate_bls_to_execution_change", "arg_execution_address", "mismatch"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "err_verify_btec"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "msg_creation_success"}},
        {"cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "msg_pause"}},
        {"cli/check_keystore", {"check_keystore", "arg_check_keystore", "help"}},
        {"cli/check_keystore", {"check_keystore", "arg_keystore", "help"}},
        {"cli/check_keystore", {"check_keystore", "arg_keystore", "prompt"}},
        {"cli/check_keystore", {"check_keystore", "arg_keystore_password", "help"}},
        {"cli/check_keystore", {"check_keystore", "arg_keystore_password", "prompt"}},
        {"cli/check_keystore", {"check_keystore", "msg_keystore"}},
        {"cli/check_keystore", {"check_keystore", "msg_pubkey"}},
        {"cli/check_keystore", {"check_keystore", "msg_correct"}},
        {"cli/check_keystore", {"check_keystore", "err_no_pubkey"}},
        {"cli/check_keystore", {"check_keystore", "msg_folder_line"}},
        {"cli/check_keystore", {"check_keystore", "msg_folder_correct"}},
        {"cli/check_keystore", {"check_keystore", "msg_folder_correct_all"}},
        {"cli/check_keystore", {"check_keystore", "err_folder_not_correct"}},
        {"cli/input_files", {"input_files", "err_file_missing"}},
        {"cli/input_files", {"input_files", "err_output_taken"}},
        {"cli/input_files", {"input_files", "err_output_missing"}},
        {"cli/input_files", {"input_files", "err_output_name_too_long"}},
        {"cli/input_files", {"input_files", "err_output_denied"}},
        {"cli/input_files", {"input_files", "err_output_full"}},
        {"cli/input_files", {"input_files", "err_output_read_only"}},
        {"cli/input_files", {"input_files", "err_output_failed"}},
        {"cli/input_files", {"input_files", "err_file_dangling_link"}},
        {"cli/input_files", {"input_files", "err_file_not_a_folder"}},
        {"cli/input_files", {"input_files", "err_file_name_too_long"}},
        {"cli/input_files", {"input_files", "err_file_denied"}},
        {"cli/input_files", {"input_files", "err_file_directory"}},
        {"cli/input_files", {"input_files", "err_file_fifo"}},
        {"cli/input_files", {"input_files", "err_file_socket"}},
        {"cli/input_files", {"input_files", "err_file_device"}},
        {"cli/input_files", {"input_files", "err_file_too_large"}},
        {"cli/input_files", {"input_files", "err_file_unreadable"}},
        {"cli/input_files", {"input_files", "err_not_a_keystore"}},
        {"cli/input_files", {"input_files", "err_keystore_refused"}},
        {"cli/input_files", {"input_files", "err_keystore_kdf_function"}},
        {"cli/input_files", {"input_files", "err_keystore_prf"}},
        {"cli/input_files", {"input_files", "err_keystore_checksum_function"}},
        {"cli/input_files", {"input_files", "err_keystore_cipher_function"}},
        {"cli/input_files", {"input_files", "err_keystore_parameter_missing"}},
        {"cli/input_files", {"input_files", "err_keystore_parameter_unexpected"}},
        {"cli/input_files", {"input_files", "err_keystore_parameter_number"}},
        {"cli/input_files", {"input_files", "err_keystore_parameter_bytes"}},
        {"cli/input_files", {"input_files", "err_keystore_key_length"}},
        {"cli/input_files", {"input_files", "err_keystore_too_weak"}},
        {"cli/input_files", {"input_files", "err_keystore_too_costly"}},
        {"cli/input_files", {"input_files", "err_keystore_member_length"}},
        {"cli/input_files", {"input_files", "err_keystore_pubkey_form"}},
        {"cli/input_files", {"input_files", "err_keystore_not_a_key"}},
        {"cli/input_files", {"input_files", "err_keystore_pubkey_mismatch"}},
        {"cli/input_files", {"input_files", "err_keystore_password"}},
        {"cli/input_files", {"input_files", "err_no_keystores"}},
        {"cli/generate_exit", {"generate_exit", "arg_generate_exit", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_output_folder", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_chain", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_chain", "prompt"}},
        {"cli/generate_exit", {"generate_exit", "arg_validator_start_index", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_validator_start_index", "prompt"}},
        {"cli/generate_exit", {"generate_exit", "arg_keystore", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_keystore_password", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_keystore_password", "prompt"}},
        {"cli/generate_exit", {"generate_exit", "arg_validator_indices", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_validator_indices", "prompt"}},
        {"cli/generate_exit", {"generate_exit", "arg_epoch", "help"}},
        {"cli/generate_exit", {"generate_exit", "arg_devnet_chain_setting", "help"}},
        {"cli/generate_exit", {"generate_exit", "err_keystore_one_index"}},
        {"cli/generate_exit", {"generate_exit", "err_epoch"}},
        {"cli/generate_exit", {"generate_exit", "err_devnet_exit_fork_version"}},
        {"cli/generate_exit", {"generate_exit", "err_verify_exit"}},
        {"cli/generate_exit", {"generate_exit", "msg_devnet_warning"}},
        {"cli/generate_exit", {"generate_exit", "msg_creation_success"}},
        {"cli/generate_exit", {"generate_exit", "msg_pause"}},
        {"cli/generate_exit", {"generate_exit", "msg_next_step"}},
        {"cli/generate_exit", {"generate_exit", "msg_exit_creation"}},
        {"cli/generate_exit", {"generate_exit", "msg_exit_verification"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_check_deposit_data", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_file", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_file", "prompt"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_chain", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_chain", "prompt"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_devnet_chain_setting", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_mnemonic", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "arg_validator_start_index", "help"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_entries"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_correct"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_wrong"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_missing"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_malformed"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_other_chain"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_inconsistent"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_not_a_public_key"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_bad_signature"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_unknown_credentials"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_out_of_bounds"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_reason_not_from_mnemonic"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_same_deposit"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_not_an_entry"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_shared_pubkey"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_shared_pubkey_entries"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_all_correct"}},
        {"cli/check_deposit_data", {"check_deposit_data", "err_wrong_entries"}},
        {"cli/check_deposit_data", {"check_deposit_data", "err_no_entries"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_credentials_kind"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_withdrawal_address"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_file_chain"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_file_chain_unknown"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_chosen_chain"}},
        {"cli/check_deposit_data", {"check_deposit_data", "msg_next_step"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_generate_top_up_deposit", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_keystore", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_keystore_password", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_keystore_password", "prompt"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_validator_start_index", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_validator_start_index", "prompt"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_num_validators", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_num_validators", "prompt"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_amount", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_amount", "prompt"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_zel1_withdrawal_address", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_compounding", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_withdrawal_credentials", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_chain", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_chain", "prompt"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_devnet_chain_setting", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_folder", "help"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "err_verify_deposit"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "msg_creation_success"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "msg_pause"}},
        {"cli/generate_top_up_deposit", {"generate_top_up_deposit", "msg_next_step"}},
        {"cli/show_qr", {"show_qr", "arg_show_qr", "help"}},
        {"cli/show_qr", {"show_qr", "arg_file", "help"}},
        {"cli/show_qr", {"show_qr", "arg_file", "prompt"}},
        {"cli/show_qr", {"show_qr", "arg_qr_folder", "help"}},
        {"cli/show_qr", {"show_qr", "msg_file"}},
        {"cli/show_qr", {"show_qr", "msg_kind_exit"}},
        {"cli/show_qr", {"show_qr", "msg_kind_changes"}},
        {"cli/show_qr", {"show_qr", "msg_kind_deposits"}},
        {"cli/show_qr", {"show_qr", "msg_privacy"}},
        {"cli/show_qr", {"show_qr", "msg_press_first"}},
        {"cli/show_qr", {"show_qr", "msg_press_next"}},
        {"cli/show_qr", {"show_qr", "msg_press_last"}},
        {"cli/show_qr", {"show_qr", "msg_code_number"}},
        {"cli/show_qr", {"show_qr", "msg_holds_exit"}},
        {"cli/show_qr", {"show_qr", "msg_holds_change"}},
        {"cli/show_qr", {"show_qr", "msg_holds_deposit"}},
        {"cli/show_qr", {"show_qr", "msg_digest"}},
        {"cli/show_qr", {"show_qr", "msg_svg_written"}},
        {"cli/show_qr", {"show_qr", "msg_next_exit"}},
        {"cli/show_qr", {"show_qr", "msg_next_changes"}},
        {"cli/show_qr", {"show_qr", "msg_next_deposits"}},
        {"cli/show_qr", {"show_qr", "err_terminal_too_small"}},
        {"cli/show_qr", {"show_qr", "err_too_long"}},
        {"cli/show_qr", {"show_qr", "err_verify_svg"}},
        {"cli/show_qr", {"show_qr", "err_not_json"}},
        {"cli/show_qr", {"show_qr", "err_repeated_member"}},
        {"cli/show_qr", {"show_qr", "err_not_a_message"}},
        {"cli/show_qr", {"show_qr", "err_not_an_exit"}},
        {"cli/show_qr", {"show_qr", "err_empty"}},
        {"cli/show_qr", {"show_qr", "err_unknown_entries"}},
        {"cli/show_qr", {"show_qr", "err_not_an_object"}},
        {"cli/show_qr", {"show_qr", "msg_where_exit"}},
        {"cli/show_qr", {"show_qr", "msg_where_change"}},
        {"cli/show_qr", {"show_qr", "msg_where_deposit"}},
        {"cli/show_qr", {"show_qr", "err_member_missing"}},
        {"cli/show_qr", {"show_qr", "err_form_object"}},
        {"cli/show_qr", {"show_qr", "err_form_decimal_text"}},
        {"cli/show_qr", {"show_qr", "err_form_prefixed_hex"}},
        {"cli/show_qr", {"show_qr", "err_form_hex"}},
        {"cli/show_qr", {"show_qr", "err_form_whole_number"}},
        {"cli/show_qr", {"show_qr", "err_form_text"}},
        {"cli/review", {"review", "msg_title"}},
        {"cli/review", {"review", "msg_network"}},
        {"cli/review", {"review", "msg_exit_row"}},
        {"cli/review", {"review", "msg_top_up_row"}},
        {"cli/review", {"review", "msg_credentials"}},
        {"cli/review", {"review", "msg_address"}},
        {"cli/review", {"review", "msg_kind_bls"}},
        {"cli/review", {"review", "msg_kind_address"}},
        {"cli/review", {"review", "msg_kind_compounding"}},
        {"cli/review", {"review", "msg_exit_total"}},
        {"cli/review", {"review", "msg_top_up_total"}},
        {"cli/review", {"review", "msg_exit_irreversible"}},
        {"cli/review", {"review", "msg_top_up_credentials"}},
        {"cli/review", {"review", "msg_confirm"}},
        {"cli/review", {"review", "msg_yes"}},
        {"cli/review", {"review", "err_not_confirmed"}},
        {"utils/validation", {"validate_withdrawal_credentials", "err_withdrawal_credentials"}},
        {"utils/validation", {"validate_distinct_validator_indices", "err_repeated_index"}},
        {"credentials", {"from_mnemonic", "msg_key_creation"}},
        {"credentials", {"export_keystores", "msg_keystore_creation"}},
        {"credentials", {"export_deposit_data_json", "msg_depositdata_creation"}},
        {"credentials", {"verify_keystores", "msg_keystore_verification"}},
        {"credentials", {"export_bls_to_execution_change_json", "msg_bls_to_execution_change_creation"}},
        {"utils/validation", {"verify_deposit_data_json", "msg_deposit_verification"}},
        {"utils/validation", {"validate_password_strength", "msg_password_length"}},
        {"utils/validation", {"validate_password_strength", "err_password_not_utf8"}},
        {"utils/validation", {"validate_deposit_amount", "err_deposit_amount"}},
        {"utils/validation", {"validate_deposit_amount", "err_deposit_amount_needs_compounding"}},
        {"utils/validation", {"validate_deposit_amount", "err_compounding_deposit_amount"}},
        {"utils/validation", {"validate_int_range", "err_not_positive_integer"}},
        {"utils/validation", {"validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr"}},
        {"utils/validation", {"validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr_checksum"}},
        {"utils/validation", {"validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal"}},
        {"utils/validation", {"verify_bls_to_execution_change_json", "msg_bls_to_execution_change_verification"}},
        {"utils/validation", {"validate_bls_withdrawal_credentials", "err_is_already_zel1_form"}},
        {"utils/validation", {"validate_bls_withdrawal_credentials", "err_not_bls_form"}},
        {"utils/validation", {"validate_bls_withdrawal_credentials_matching", "err_not_matching"}},
        {"utils/staging", {"clear_stale_folders", "msg_cleared"}},
        {"utils/validation", {"shown_value", "msg_value_hidden"}},
    };
    // Returned by reference to the one static vector, built on the first call. Callers rely on
    // that: begin() and end() taken from two separate calls must belong to the same vector, which
    // a return by value would break.
    return paths;
}

// The catalogs that each language directory must hold, the English one included. The set is
// compared for equality with what is on disk, so a new catalog file has to be added here and to
// each language at the same time; a missing file and an unexpected one both fail.
const std::set<std::string> SHARED_CATALOGS = {"cli/check_deposit_data",
                                               "cli/check_keystore",
                                               "cli/existing_mnemonic",
                                               "cli/generate_exit",
                                               "cli/generate_keys",
                                               "cli/generate_top_up_deposit",
                                               "cli/input_files",
                                               "cli/new_mnemonic",
                                               "cli/review",
                                               "cli/show_qr",
                                               "credentials",
                                               "utils/staging",
                                               "utils/validation"};
// Expected in the "en" directory and nowhere else. It is added to the expected files for English
// and left out when the other languages are checked for completeness; a translation of it would
// fail the directory test until this exception is removed and its name moves to SHARED_CATALOGS.
const std::string ENGLISH_ONLY_CATALOG = "cli/generate_bls_to_execution_change";
// The member names that an option's object may use. An option need not have them all, but any
// other name, for instance a misspelt "promt", fails the shape test. Supporting a new kind of
// option text starts with adding its name here.
const std::set<std::string> OPTION_MEMBERS = {"help", "prompt", "confirm", "mismatch", "default"};

// The language directories present in the source tree.
std::vector<std::string> language_folders() {
    std::vector<std::string> found;
    // Throws a filesystem_error when INTL_DIR does not exist, which GoogleTest reports as a
    // failure of the calling test. Without that, a wrong source path would give an empty list and
    // the loops over languages would pass without checking anything.
    for (const auto& entry : fs::directory_iterator(INTL_DIR)) {
        // Loose files beside the language directories are passed over. The last path component is
        // the language code, as "en", and is later used both as a path element and as the value
        // looked up among the interface languages.
        if (entry.is_directory()) found.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order. EveryInterfaceLanguageShips compares this vector
    // element by element with a sorted one, so the sort is part of the result and not a nicety of
    // the output.
    std::sort(found.begin(), found.end());
    return found;
}

// The catalogs of one language, as module paths ("cli/generate_keys").
std::set<std::string> catalogs_of(const std::string& lang) {
    std::set<std::string> found;
    const auto dir = INTL_DIR / lang;
    // Recursive because catalogs lie at two depths: "credentials" directly in the language
    // directory, others one level down in "cli" or "utils".
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The recursive iterator also yields the subdirectories themselves, and "cli" is not a
        // catalog.
        if (!entry.is_regular_file()) continue;
        // Cuts off everything up to and including the language, so the same catalog has the same
        // name in each language. The computation is purely textual, which is enough here because
        // the iterator builds its paths by extending dir: dir/cli/review.json becomes
        // cli/review.json.
        auto module = entry.path().lexically_relative(dir);
        // Joins folder and stem, so cli/review.json gives "cli/review"; for credentials.json the
        // folder is empty and the result is plain "credentials", without a leading slash. The
        // extension is dropped for ".json" alone, since parse_catalog puts it back. A stray
        // cli/review.txt stays "cli/review.txt", matches no expected name and so shows up in the
        // directory test instead of passing for the real catalog.
        found.insert((module.parent_path() / module.stem()).generic_string() +
                     (module.extension() == ".json" ? "" : module.extension().string()));
    }
    return found;
}

// Takes a name as catalogs_of gives it and turns it back into a file path. Malformed JSON makes
// parse throw, and both callers handle that: the shape test asserts that nothing is thrown,
// text_paths_of records a failure and goes on. The ordered JSON type keeps the keys in file order,
// so the shape test meets problems in the order in which they stand in the file.
nlohmann::ordered_json parse_catalog(const std::string& lang, const std::string& module) {
    return nlohmann::ordered_json::parse(file_handling::read_file(INTL_DIR / lang / (module + ".json")));
}

// Every key path that leads to a text in a parsed catalog.
std::set<KeyPath> text_paths(const std::string& module, const nlohmann::ordered_json& catalog) {
    std::set<KeyPath> paths;
    // Counts on two levels of nesting, section and then key. Whether a catalog really has them is
    // left to EveryCatalogHasTheCatalogShape; nothing is verified here.
    for (const auto& [section, keys] : catalog.items()) {
        for (const auto& [key, value] : keys.items()) {
            // An object stands for an option with several texts and gives one path per member:
            // "arg_mnemonic_language" with help, prompt and default gives three. An empty object
            // gives no path at all, which is why the shape test rejects it separately.
            if (value.is_object()) {
                for (const auto& [member, text] : value.items()) paths.insert({module, {section, key, member}});
            } else {
                // Whatever is not an object counts as a text, whatever its JSON type, and gives a
                // path of two elements such as {"review", "msg_yes"}. That the value is a string
                // that is not empty is checked by the shape test.
                paths.insert({module, {section, key}});
            }
        }
    }
    return paths;
}

// The text paths of all catalogs of one language; a catalog that does not parse is reported
// and contributes nothing.
std::set<KeyPath> text_paths_of(const std::string& lang) {
    std::set<KeyPath> paths;
    for (const auto& module : catalogs_of(lang)) {
        try {
            // merge moves the nodes out of the temporary set instead of copying them. It would
            // leave duplicates behind, but there are none: each path carries its module, and a
            // module occurs once per language.
            paths.merge(text_paths(module, parse_catalog(lang, module)));
        } catch (const std::exception& e) {
            // Records the failure without leaving the function. An ASSERT macro cannot be used
            // here, because it returns without a value and this function returns a set. The
            // catalog's paths are then absent from the result, so a single syntax error can also
            // bring a run of "lacks" messages in the calling test; look for the parse message
            // first.
            ADD_FAILURE() << lang << "/" << module << ": " << e.what();
        }
    }
    return paths;
}

// Used for failure messages and traces, never for comparison, so its wording can change freely.
std::string describe(const KeyPath& path) { return path.catalog + " " + text::render_list(path.path); }

}  // namespace

// ASSERT guards the steps that later lines depend on, EXPECT the rest. A failed ASSERT leaves the
// whole test, not just the current catalog, so after a structural error the catalogs that follow
// are not examined until it is mended; an empty text or an unknown member name lets the run
// continue.
TEST(Catalogs, EveryCatalogHasTheCatalogShape) {
    for (const auto& lang : language_folders()) {
        for (const auto& module : catalogs_of(lang)) {
            // The messages below name at most a section or a member, so this trace is what tells
            // which language and file a failure belongs to. It holds until the end of the loop
            // pass.
            SCOPED_TRACE(lang + "/" + module);
            // Declared outside the macro because ASSERT_NO_THROW puts its statement in a block of
            // its own, and a variable declared there would be gone on the next line.
            nlohmann::ordered_json catalog;
            ASSERT_NO_THROW(catalog = parse_catalog(lang, module));
            // A file holding an array or a bare value is valid JSON and gets past the parser, but
            // its items would not be sections. This has to come before the loops that treat them
            // as such.
            ASSERT_TRUE(catalog.is_object());
            for (const auto& [section, keys] : catalog.items()) {
                ASSERT_TRUE(keys.is_object()) << section;
                for (const auto& [key, value] : keys.items()) {
                    SCOPED_TRACE(section + " " + key);
                    // The key's prefix decides the form its value must have. "msg_pause" or
                    // "err_verify_exit" must be a plain text; any other key, such as "arg_chain"
                    // or "folder", names an option and must be an object. A new message whose key
                    // lacks the prefix is therefore judged as an option and fails.
                    if (key.starts_with("msg_") || key.starts_with("err_")) {
                        // Fatal because get<std::string>() on the next line throws when the value
                        // is of another type.
                        ASSERT_TRUE(value.is_string());
                        EXPECT_FALSE(value.get<std::string>().empty());
                        // A plain text has no members, so the option checks below would fail on
                        // it.
                        continue;
                    }
                    ASSERT_TRUE(value.is_object());
                    // An option without members would otherwise go unnoticed, since text_paths
                    // yields nothing for it and the comparisons by path would have nothing to
                    // compare.
                    EXPECT_FALSE(value.empty());
                    for (const auto& [member, text] : value.items()) {
                        // Not fatal, so several unknown names in one catalog are reported in the
                        // same run.
                        EXPECT_TRUE(OPTION_MEMBERS.contains(member)) << member;
                        ASSERT_TRUE(text.is_string()) << member;
                        EXPECT_FALSE(text.get<std::string>().empty()) << member;
                    }
                }
            }
        }
    }
}

// Checks both directions: each listed text can be loaded, and each text on disk is listed.
// Together they keep the list and the English catalogs equal, which lets the tests for other
// languages use either of them as the reference.
TEST(Catalogs, EnglishHoldsExactlyTheInventory) {
    const std::set<KeyPath> expected(inventory().begin(), inventory().end());
    // The set drops repeated rows, so a row that occurs twice makes it smaller than the vector.
    // With one repeat among N rows the sizes are N - 1 and N.
    EXPECT_EQ(expected.size(), inventory().size()) << "a text is listed twice";
    for (const auto& path : inventory()) {
        SCOPED_TRACE(describe(path));
        // The loader takes the section apart from the rest of the path, so the first element is
        // cut off: {"show_qr", "arg_file", "help"} is passed as section "show_qr" with
        // {"arg_file", "help"}, and {"show_qr", "msg_file"} with {"msg_file"}.
        const std::vector<std::string> params(path.path.begin() + 1, path.path.end());
        // Goes through the library's own lookup instead of the parser above, so the list is tested
        // against the code that resolves such paths. The returned text is not looked at; an
        // exception is what counts as a failure.
        EXPECT_NO_THROW(catalogs::detail::load_text_from(SOURCE_DIR, params, path.catalog, path.path.front(), "en"));
    }
    // The reverse direction finds texts that are left in an English catalog after their row was
    // removed, and new ones that were never listed.
    for (const auto& path : text_paths_of("en")) {
        EXPECT_TRUE(expected.contains(path)) << "not looked up: " << describe(path);
    }
}

TEST(Catalogs, NoKeyBeyondEnglish) {
    // Read once, before the loop, as each call reads and parses all the catalogs of the language.
    // If an English catalog fails to parse, its paths are missing here and the other languages'
    // keys for it are reported as well.
    const auto english = text_paths_of("en");
    for (const auto& lang : language_folders()) {
        // Tests for a subset, not for equality; missing keys are the concern of
        // EveryLanguageTranslatesEveryKey. English itself is among the folders and passes
        // trivially.
        for (const auto& path : text_paths_of(lang)) {
            EXPECT_TRUE(english.contains(path)) << lang << " has " << describe(path);
        }
    }
}

TEST(Catalogs, LanguageDirectoriesHoldTheirCatalogs) {
    std::set<std::string> codes;
    // A set is enough here, because the codes are used for lookup alone. The order and number of
    // the codes are compared in EveryInterfaceLanguageShips.
    for (const auto& row : languages::INTL_LANG_OPTIONS()) codes.insert(row.first);
    for (const auto& lang : language_folders()) {
        SCOPED_TRACE(lang);
        // A directory whose name is no interface language fails, for example a leftover "tmp". The
        // opposite case, a language without a directory, is not seen by this loop, which walks
        // over existing directories.
        EXPECT_TRUE(codes.contains(lang));
        // A copy, since English adds one more name to it and the shared constant must stay as it
        // is for the next language.
        auto expected = SHARED_CATALOGS;
        if (lang == "en") expected.insert(ENGLISH_ONLY_CATALOG);
        // Equality finds both a catalog that is missing and a file that does not belong, and
        // GoogleTest prints both sets on failure.
        EXPECT_EQ(catalogs_of(lang), expected);
    }
}

TEST(Catalogs, EveryInterfaceLanguageShips) {
    // A vector and not a set, so that a code offered twice would also make the comparison fail.
    std::vector<std::string> codes;
    for (const auto& row : languages::INTL_LANG_OPTIONS()) codes.push_back(row.first);
    // language_folders() comes back sorted, and the vectors are compared position by position.
    // Options listed as "fr", "en" would otherwise differ from the folders "en", "fr" although the
    // languages are the same.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(language_folders(), codes);
}

// Each language translates every text of its catalogs.
TEST(Catalogs, EveryLanguageTranslatesEveryKey) {
    for (const auto& lang : language_folders()) {
        // Built once per language and then queried for each row; calling it inside the inner loop
        // would parse the language's files again for every text.
        const auto present = text_paths_of(lang);
        for (const auto& path : inventory()) {
            // Other languages have no such catalog, so its rows would fail for each of them.
            // Skipping it for English as well loses nothing: EnglishHoldsExactlyTheInventory
            // already loads these rows.
            if (path.catalog == ENGLISH_ONLY_CATALOG) continue;
            // Looks at the presence of the path and not at the wording. When this test,
            // NoKeyBeyondEnglish and the inventory test all pass, each language other than English
            // holds exactly the listed texts minus those of ENGLISH_ONLY_CATALOG.
            EXPECT_TRUE(present.contains(path)) << lang << " lacks " << describe(path);
        }
    }
}

// The default word-list language of every interface language names a word list.
TEST(Catalogs, MnemonicLanguageDefaultsResolve) {
    for (const auto& lang : language_folders()) {
        SCOPED_TRACE(lang);
        // The default is itself a catalog text, so a translator can change it, and a name that no
        // longer fits a word list would not be caught by the tests on shape or keys. The call is
        // not wrapped in an EXPECT: an exception from it ends the test, and the languages after
        // this one are not tried.
        const auto name = catalogs::detail::load_text_from(SOURCE_DIR, {"arg_mnemonic_language", "default"},
                                                           "cli/new_mnemonic", "new_mnemonic", lang);
        // Succeeds when the lookup among the word-list languages returns without throwing; which
        // word list it finds is not checked. The name is appended to the message because the trace
        // shows the language code but not the text that failed.
        EXPECT_NO_THROW(languages::fuzzy_reverse_dict_lookup(name, languages::MNEMONIC_LANG_OPTIONS(), name)) << name;
    }
}
