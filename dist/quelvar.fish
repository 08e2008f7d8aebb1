# fish completion for quelvar. Install as quelvar.fish in a folder of $fish_complete_path (cmake
# --install puts it in share/fish/vendor_completions.d), or load it for one shell with:
# source quelvar.fish

set -l commands new-mnemonic existing-mnemonic generate-bls-to-execution-change check-keystore generate-exit generate-top-up-deposit check-deposit-data show-qr
# Nothing but what is listed here, and file names only where an option takes a file.
complete -c quelvar -f

# Before the command: the program's options and the commands.
set -l before "not __fish_seen_subcommand_from $commands"
complete -c quelvar -n $before -a "$commands"
complete -c quelvar -n $before -l language -x -a "ar el en fr id it ja ko pt-BR ro tr zh-CN"
complete -c quelvar -n $before -l non_interactive
complete -c quelvar -n $before -l help
complete -c quelvar -n $before -l version

# The options of each command, one spelling each, as --help shows them. Options that take a value
# the user types (-x) offer nothing; folders and files are completed from the disk.
function __quelvar_options -a command
    set -l in "__fish_seen_subcommand_from $command"
    for option in $argv[2..-1]
        switch $option
            case mnemonic_language
                complete -c quelvar -n $in -l $option -x -a "chinese_simplified chinese_traditional czech english italian korean portuguese spanish"
            case chain
                complete -c quelvar -n $in -l $option -x -a "mainnet goerli prater sepolia zhejiang hoodi"
            case folder bls_to_execution_changes_folder output_folder qr_folder
                complete -c quelvar -n $in -l $option -x -a "(__fish_complete_directories)"
            case keystore file
                complete -c quelvar -n $in -l $option -r -F
            case compounding help
                complete -c quelvar -n $in -l $option
            case '*'
                complete -c quelvar -n $in -l $option -x
        end
    end
end
__quelvar_options new-mnemonic mnemonic_language num_validators folder chain keystore_password zel1_withdrawal_address compounding amount help
__quelvar_options existing-mnemonic mnemonic mnemonic-password validator_start_index num_validators folder chain keystore_password zel1_withdrawal_address compounding amount help
__quelvar_options generate-bls-to-execution-change bls_to_execution_changes_folder chain mnemonic mnemonic-password validator_start_index validator_indices bls_withdrawal_credentials_list execution_address devnet_chain_setting help
__quelvar_options check-keystore keystore keystore_password help
__quelvar_options generate-exit output_folder chain mnemonic mnemonic-password validator_start_index keystore keystore_password validator_indices epoch devnet_chain_setting help
__quelvar_options generate-top-up-deposit keystore mnemonic mnemonic-password validator_start_index num_validators keystore_password amount zel1_withdrawal_address compounding withdrawal_credentials chain devnet_chain_setting folder help
__quelvar_options check-deposit-data file chain devnet_chain_setting mnemonic mnemonic-password validator_start_index help
__quelvar_options show-qr file qr_folder help
functions -e __quelvar_options
