// Signed documents: what a launcher with a public key installs, refuses and keeps.
#include "launcher/config/launcherconfigurationhandler.h"
#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/install/installationmanager.h"
#include "launcher/package/package.h"
#include "launcher/storage/launcherfilesystemhelper.h"
#include "shared/crypto/signatureverifier.h"
#include "support/installationkit.h"
#include "support/messagecapture.h"
#include "support/nginxfixture.h"
#include "support/publishedgame.h"
#include "support/stringliteral.h"
#include "support/testnetwork.h"
#include "support/testpaths.h"
#include "support/testregistry.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <openssl/evp.h>

using namespace mirrel::launcher;
using namespace testsupport;

namespace {

const int RunTimeoutMs = 120000;
const QString GameFolder = u"vantor/linux/"_qs;

// What is done to the CDN (or the launcher directory) before the launcher runs again.
enum class ETamper {
    None,
    ChangePackageDocument,
    RemoveAssetSignature,
    ExpireConfiguration,
    ExpireConfigurationLater,
    RemoveEverySignature,
    ChangeStoredSignature,
};

// An Ed25519 private key in PEM form made from a fixed seed, so every run signs with the same key.
QByteArray privateKeyPem(char Seed) {
    const QByteArray pkcs8 = QByteArray::fromHex("302e020100300506032b657004220420") + QByteArray(32, Seed);
    return "-----BEGIN PRIVATE KEY-----\n" + pkcs8.toBase64() + "\n-----END PRIVATE KEY-----\n";
}

// The public half as libcrypto derives it from the seed: the oracle for the publisher's output.
QByteArray publicKeyOf(char Seed) {
    const QByteArray seed(32, Seed);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.constData()), 32);
    QByteArray raw(32, '\0');
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length);
    EVP_PKEY_free(key);
    return raw;
}

// One engine start: configuration and package documents, then an update of the first package.
struct TLauncherRun {
    bool Loaded = false;
    bool Offered = false;
    bool Refused = false;
};

} // namespace

Q_DECLARE_METATYPE(ETamper)

class TestSignedDocuments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QLoggingCategory::setFilterRules(u"default.info=false\ndefault.debug=false"_qs);
        QVERIFY(writeBytes(m_Keys.filePath(u"a.pem"_qs), privateKeyPem('a')));
        m_pGame = std::make_unique<TPublishedGame>(m_GameWork.path());
        QString error;
        QVERIFY2(m_pGame->publish(cdn(), error), qPrintable(error));
        QVERIFY(QFile::copy(inCdn(u"launcher.json"_qs), m_Keys.filePath(u"launcher.json"_qs)));
        QVERIFY2(
            runPublisher({u"public-key"_qs, u"--sign-key"_qs, m_Keys.filePath(u"a.pem"_qs)}, m_PublicKey),
            qPrintable(m_PublicKey));
        m_PublicKey = m_PublicKey.trimmed();
        QVERIFY2(m_Nginx.start(), qPrintable(m_Nginx.errorString()));
    }

    void init() {
        m_pLauncher = std::make_unique<QTemporaryDir>();
        QVERIFY(writeBytes(inCdn(u"launcher.json"_qs), readBytes(m_Keys.filePath(u"launcher.json"_qs))));
        // Every document signed with the studio's key, whatever the row before did.
        sign({u"launcher.json"_qs, GameFolder + u"package-v1.json"_qs, GameFolder + u"assets-v1.json"_qs,
              GameFolder + u"package-v2.json"_qs, GameFolder + u"assets-v2.json"_qs});
        release(1);
    }

    void cleanup() { m_pLauncher.reset(); }

    void onlyTrustedDocumentsCount_data() {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<ETamper>("tamper");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("logged");
        QTest::newRow("signed content installs") << true << false << ETamper::None << true << 2 << QString();
        QTest::newRow("package document changed by one byte after signing")
            << true << false << ETamper::ChangePackageDocument << true << 1
            << u"package.json refused: the download could not be trusted: the signature does not match"_qs;
        QTest::newRow("asset document without its signature")
            << true << false << ETamper::RemoveAssetSignature << true << 1
            << u"assets.json refused: the download could not be trusted: the signature could not be downloaded"_qs;
        // The stored copy (version 1, signed, without expiry) stands in for the refused one.
        QTest::newRow("expired configuration")
            << true << false << ETamper::ExpireConfiguration << true << 1
            << u"launcher.json refused: the download could not be trusted: it expired at 2020-01-31T00:00:00Z"_qs;
        QTest::newRow("configuration before its expiry")
            << true << false << ETamper::ExpireConfigurationLater << true << 2 << QString();
        QTest::newRow("launcher without a key ignores signatures")
            << false << false << ETamper::RemoveEverySignature << true << 2 << QString();
        QTest::newRow("stored copy with its signature is used offline")
            << true << true << ETamper::None << true << 1 << QString();
        QTest::newRow("stored copy with a bad signature is not used offline")
            << true << true << ETamper::ChangeStoredSignature << false << 1
            << u"launchermetadata.json is not used: the signature does not match"_qs;
    }

    void onlyTrustedDocumentsCount() {
        QFETCH(bool, keyed);
        QFETCH(bool, offline);
        QFETCH(ETamper, tamper);
        QFETCH(bool, loaded);
        QFETCH(int, version);
        QFETCH(QString, logged);
        const TLauncherRun first = runLauncher(true, m_Nginx.url(u"launcher.json"_qs));
        QVERIFY(first.Loaded && first.Offered && !first.Refused);
        verifyInstalled(1);
        const QByteArray installedDocument = readBytes(inGame(u"package.json"_qs));

        release(2);
        applyTamper(tamper);
        m_Nginx.clearAccessLog();
        TMessageCapture messages;
        const TLauncherRun second = runLauncher(keyed, offline ? closedLoopbackUrl(u"launcher.json"_qs)
                                                               : m_Nginx.url(u"launcher.json"_qs));
        QCOMPARE(second.Loaded, loaded);
        QCOMPARE(second.Refused, !logged.isEmpty());
        verifyInstalled(version);
        if (version == 1) {
            QCOMPARE(readBytes(inGame(u"package.json"_qs)), installedDocument);
            QVERIFY(!QFileInfo::exists(inGame(u"partial-package.json"_qs)));
        }
        const QStringList criticals = messages.messages(QtCriticalMsg);
        if (!logged.isEmpty()) {
            QVERIFY2(!criticals.filter(logged).isEmpty(), qPrintable(criticals.join(u'\n')));
        }
        if (!keyed) {
            QVERIFY(m_Nginx.accessLogLines().filter(u".sig"_qs).isEmpty());
        }
    }

    void publisherSignsEveryDocumentItWrites() {
        const QTemporaryDir work;
        const QString output = work.filePath(u"cdn"_qs);
        const QString key = m_Keys.filePath(u"a.pem"_qs);
        QVERIFY(writeBytes(work.filePath(u"client/bin/client"_qs), seededBytes(1, 300 * 1024)));
        QVERIFY(writeBytes(work.filePath(u"assets/world.pak"_qs), seededBytes(2, 100 * 1024)));
        QString text;
        const auto publish = [&](const QStringList& Arguments) {
            QVERIFY2(runPublisher(QStringList{u"publish"_qs, u"--version"_qs, u"1"_qs, u"--no-progress"_qs,
                                              u"--sign-key"_qs, key} +
                                      Arguments,
                                  text),
                     qPrintable(text));
        };
        publish({work.filePath(u"client"_qs), output});
        publish({u"--document"_qs, u"assets"_qs, work.filePath(u"assets"_qs), output});
        // More package chunks move the asset indices: the asset document is rewritten and re-signed.
        QVERIFY(writeBytes(work.filePath(u"client/data/more.bin"_qs), seededBytes(3, 200 * 1024)));
        publish({work.filePath(u"client"_qs), output});
        QVERIFY2(runPublisher({u"configure"_qs, u"--sign-key"_qs, key, u"--expires"_qs,
                               u"2031-05-01T12:00:00Z"_qs, QDir(output).filePath(u"launcher.json"_qs)},
                              text),
                 qPrintable(text));
        QVERIFY(runPublisher({u"public-key"_qs, u"--sign-key"_qs, key}, text));
        QCOMPARE(QByteArray::fromBase64(text.trimmed().toLatin1()), publicKeyOf('a'));
        const shared::TSignatureVerifier verifier(publicKeyOf('a'));
        const shared::TSignatureVerifier otherKey(publicKeyOf('b'));
        QStringList documents;
        for (QDirIterator files(output, {u"*.json"_qs}, QDir::Files); files.hasNext();) {
            const QString document = files.next();
            documents << QFileInfo(document).fileName();
            const QByteArray bytes = readBytes(document);
            const QByteArray signature = QByteArray::fromBase64(readBytes(document + u".sig"_qs));
            QVERIFY2(verifier.verify(bytes, signature), qPrintable(document));
            QVERIFY(!otherKey.verify(bytes, signature));
        }
        documents.sort();
        QCOMPARE(documents, (QStringList{u"assets.json"_qs, u"launcher.json"_qs, u"package.json"_qs}));
    }

private:
    TLauncherRun runLauncher(bool Keyed, const QUrl& ConfigurationUrl) {
        QByteArray ini = launcherSettingsText(ConfigurationUrl);
        ini.replace("downloadErrorTimeout=10000", "downloadErrorTimeout=60000");
        if (Keyed) {
            ini += "\n[SECURITY]\npublicKey=" + m_PublicKey.toLatin1() + '\n';
        }
        const auto fileSystem = makeLauncherFilesystem(m_pLauncher->path(), ini);
        TLauncherConfigurationHandler handler(makeDownloadPool(), fileSystem);
        bool settled = false;
        TLauncherRun run;
        QObject::connect(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &handler, [&] {
            run.Loaded = true;
            handler.requestPackageConfigurations();
        });
        QObject::connect(&handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, &handler,
                         [&settled] { settled = true; });
        QObject::connect(&handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished,
                         &handler, [&settled] { settled = true; });
        handler.startConfigurationDownload();
        if (!QTest::qWaitFor([&settled] { return settled; }, RunTimeoutMs)) {
            qWarning("the configuration did not settle");
            return run;
        }
        run.Refused = handler.refusedUntrustedDocument();
        if (!run.Loaded) {
            return run;
        }
        const std::shared_ptr<TPackage> game = handler.configuration()->packages().front();
        run.Offered = game->configurationForThisSystem() != nullptr;
        TInstallationManager manager(handler.configuration(), fileSystem);
        bool finished = false;
        QObject::connect(&manager, &TInstallationManager::allStartedUpdatesFinished, &manager,
                         [&finished] { finished = true; });
        // The manager itself ignores a package that has no configuration.
        if (game->localStatus() != TPackage::StatusUpToDate) {
            manager.installOrUpdatePackage(game);
            finished = finished || manager.installationsInProgress().empty();
            if (!QTest::qWaitFor([&finished] { return finished; }, RunTimeoutMs)) {
                qWarning("the update did not finish");
            }
        }
        return run;
    }

    void applyTamper(ETamper Tamper) {
        switch (Tamper) {
        case ETamper::None:
            break;
        case ETamper::ChangePackageDocument: {
            const QByteArray signedBytes = readBytes(inCdn(GameFolder + u"package.json"_qs));
            QByteArray bytes = signedBytes;
            bytes.replace("\"version\": \"2\"", "\"version\": \"3\"");
            QVERIFY(bytes.size() == signedBytes.size() && bytes != signedBytes);
            QVERIFY(writeBytes(inCdn(GameFolder + u"package.json"_qs), bytes));
            break;
        }
        case ETamper::RemoveAssetSignature:
            QVERIFY(QFile::remove(inCdn(GameFolder + u"assets.json.sig"_qs)));
            break;
        case ETamper::ExpireConfiguration:
        case ETamper::ExpireConfigurationLater: {
            QJsonObject configuration =
                QJsonDocument::fromJson(readBytes(inCdn(u"launcher.json"_qs))).object();
            configuration.insert(u"expires"_qs, Tamper == ETamper::ExpireConfiguration
                                                    ? u"2020-01-31T00:00:00Z"_qs
                                                    : u"2999-01-31T00:00:00Z"_qs);
            QVERIFY(writeBytes(inCdn(u"launcher.json"_qs), QJsonDocument(configuration).toJson()));
            sign({u"launcher.json"_qs});
            break;
        }
        case ETamper::RemoveEverySignature:
            for (QDirIterator files(cdn(), {u"*.sig"_qs}, QDir::Files, QDirIterator::Subdirectories);
                 files.hasNext();) {
                QVERIFY(QFile::remove(files.next()));
            }
            break;
        case ETamper::ChangeStoredSignature: {
            const QString path = m_pLauncher->filePath(u"launchermetadata.json.sig"_qs);
            QByteArray signature = QByteArray::fromBase64(readBytes(path));
            QVERIFY(signature.size() == 64);
            signature[10] = static_cast<char>(signature[10] ^ 0x01);
            QVERIFY(writeBytes(path, signature.toBase64() + '\n'));
            break;
        }
        }
    }

    // Signs CDN documents with the publisher's sign command.
    void sign(const QStringList& Documents) {
        QStringList arguments{u"sign"_qs, u"--sign-key"_qs, m_Keys.filePath(u"a.pem"_qs)};
        for (const QString& document : Documents) {
            arguments << inCdn(document);
        }
        QString text;
        QVERIFY2(runPublisher(arguments, text), qPrintable(text));
    }

    // Offers Version, its documents and their signatures as the current ones.
    void release(int Version) {
        QVERIFY(m_pGame->release(cdn(), Version));
        for (const QString& kind : {u"package"_qs, u"assets"_qs}) {
            const QString target = inCdn(GameFolder + kind + u".json.sig"_qs);
            QFile::remove(target);
            QVERIFY(QFile::copy(inCdn(GameFolder + kind + u"-v%1.json.sig"_qs.arg(Version)), target));
        }
    }

    void verifyInstalled(int Version) const {
        QString difference;
        QVERIFY2(m_pGame->isInstalled(Version, m_pLauncher->filePath(u"packages/vantor"_qs), difference),
                 qPrintable(difference));
    }

    QString cdn() const { return m_Nginx.documentRoot(); }
    QString inCdn(const QString& Path) const { return QDir(cdn()).filePath(Path); }
    QString inGame(const QString& Name) const { return m_pLauncher->filePath(u"packages/vantor/"_qs + Name); }

    TNginxFixture m_Nginx;
    QTemporaryDir m_GameWork;
    QTemporaryDir m_Keys;
    std::unique_ptr<TPublishedGame> m_pGame;
    std::unique_ptr<QTemporaryDir> m_pLauncher;
    QString m_PublicKey;
};

LAUNCHER_TEST(TestSignedDocuments)
#include "tst_signeddocuments.moc"
