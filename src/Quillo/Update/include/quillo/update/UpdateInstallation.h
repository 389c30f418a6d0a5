#pragma once
// The file work of an update: the signature check of the downloaded archive,
// the staging folder beside the install folder, and the swap that puts the
// staged copy in the install folder's place. Each step either succeeds or
// leaves the install folder as it was; the texts of the failures are for the
// user. Blocking.
#include <QByteArray>

#include <filesystem>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::update {

// The public key from its base64 text, or nothing when it is not a valid
// Ed25519 public key.
std::optional<QByteArray> decodePublicKey(const std::string &base64);

// Whether `signatureBase64` is `publicKey`'s Ed25519 signature of the whole file.
Result<void, std::string> verifyArchiveSignature(const std::filesystem::path &archive,
                                                 const std::string &signatureBase64, const QByteArray &publicKey);

// Fails when the install folder is missing, is not Quillo's own (it holds no
// valid installation manifest), or it or its parent cannot be written.
Result<void, std::string> checkReplaceable(const std::filesystem::path &installFolder);

// A new empty folder beside the install folder, for the unpacked update.
Result<std::filesystem::path, std::string> makeStagingFolder(const std::filesystem::path &installFolder);

// The staged copy: the staging folder itself when it holds `executable`, else
// its only top folder when that one does.
Result<std::filesystem::path, std::string> stagedCopy(const std::filesystem::path &staging,
                                                      const std::filesystem::path &executable);

// Writes the staged copy's manifest, moves the install folder aside and the
// staged copy into its place (with the old folder's permissions). What the old
// folder holds beyond its manifest moves into the new one; of the rest, only
// what the old manifest lists (and the folders it emptied) is removed. Fails,
// touching nothing, when the install folder has no valid manifest. When the
// second move fails the old folder is put back.
Result<void, std::string> replaceInstallFolder(const std::filesystem::path &installFolder,
                                               const std::filesystem::path &staged);

} // namespace quillo::update
