# TPM event log, initrd and random seed: the configuration tables of the
# boot sequence's middle steps.
V7_SRCS += efi_stub/tpm_events.cpp efi_stub/tpm_event_log.cpp efi_stub/initrd.cpp efi_stub/random_seed.cpp
