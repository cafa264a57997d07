// The installer's pages: the labels by language, the page changes the program asks for,
// and the startup check box.
'use strict';

const TEXTS = {
    'en': {
        ER_CANCELED: 'Install was canceled',
        ER_FAILURE: 'A problem occured. See the log for detail.',
        ER_PKG_NOTFOUND: 'Install Package not found.',
        ER_UNSUP_PLATFORM: "Quvonet doesn't support the OS running on this PC.",
        ER_PRODUCT_VERSION: 'Another version of the client is installed.',
        ST_INSTALL_FAILED: 'Failed to install.',
        ST_INSTALL_FINISHED: 'Install finished.',
        bt_install: 'Install',
        bt_close: 'Close',
        bt_cancel: 'Cancel',
        bt_log: 'View Log',
        st_need_ipv6: "You need to install IPv6 protocol onto your PC. Click the 'Install' to install. Or click the 'cancel' to cancel.",
        st_os_error: "Quvonet doesn't support the OS running on this PC.",
        st_agreement: 'Agreement',
        st_add_startup: 'Add to Startup Menu.',
        st_agree: 'Agree',
        st_notagree: 'Cancel',
        st_start_comment: 'Please start Quvo from Start Menu or short cut.',
    },
    'zh-cn': {
        ER_CANCELED: '卸载已被取消',
        ER_FAILURE: '安装失败了',
        ER_PKG_NOTFOUND: '没有找到安装文件.',
        ER_UNSUP_PLATFORM: '在本机的OS上面，Quvo服务无法正常运行。',
        ER_PRODUCT_VERSION: '在本机上Quvo已被安装。',
        ST_INSTALL_FAILED: '安装失败',
        ST_INSTALL_FINISHED: '安装完成',
        bt_install: '安装',
        bt_close: '完成',
        bt_cancel: '取消',
        bt_log: '日志',
        st_need_ipv6: '要使用Quvo软件需要安装IPv6协议。要安装该软件，请选择“安装”。如果不安装，请选择“取消”。',
        st_os_error: '在本机的OS上面，Quvo服务无法正常运行。',
        st_agreement: '软件许可协议',
        st_add_startup: '添加到启动菜单',
        st_agree: '同意',
        st_notagree: '不同意',
        st_start_comment: '请从"开始菜单"或者"桌面快捷方式"启动Quvo。',
    },
    'ja': {
        ER_CANCELED: 'インストールは中止されました。',
        ER_FAILURE: '問題が発生しました。詳細はログを参照してください。',
        ER_PKG_NOTFOUND: 'インストールパッケージが見つかりません。',
        ER_UNSUP_PLATFORM: 'サポートしていないOSです。',
        ER_PRODUCT_VERSION: 'Quvoは既にインストールされています。一旦アンインストールを行ってください。',
        ST_INSTALL_FAILED: 'インストールに失敗しました',
        ST_INSTALL_FINISHED: 'インストールが完了しました',
        bt_install: 'インストール',
        bt_close: '終了',
        bt_cancel: 'キャンセル',
        bt_log: 'ログ',
        st_need_ipv6: 'IPv6プロトコルがインストールされていません。インストールするには インストールボタンを押してください。',
        st_os_error: '本PCのOSはサポートしていません。',
        st_agreement: '利用規約',
        st_add_startup: 'スタートアップに登録',
        st_agree: '同意する',
        st_notagree: '同意しない',
        st_start_comment: 'スタートメニューかショートカットからQuvoを起動してください。',
    },
};

const PAGES = ['agreement', 'running', 'ownerfinish', 'v6error', 'oserror', 'error'];

function pageTexts() {
    let lang = document.getElementById('lang').value;
    if (lang === 'zh-hk') lang = 'zh-cn';
    return Object.prototype.hasOwnProperty.call(TEXTS, lang) ? TEXTS[lang] : TEXTS['en'];
}

function fillLabels() {
    const texts = pageTexts();
    document.documentElement.lang = document.getElementById('lang').value;
    for (const el of document.querySelectorAll('[rs]')) {
        const key = el.getAttribute('rs');
        if (Object.prototype.hasOwnProperty.call(texts, key)) el.textContent = texts[key];
    }
}

// The images come from the page's own folder, or from the base the program names.
function setImages() {
    const base = document.getElementById('baseurl').value;
    document.getElementById('img_running').src = base + 'GIFS/running.gif';
    document.getElementById('mainpane').style.backgroundImage = 'url("' + base + 'PNGS/background.png")';
    document.getElementById('btnStart').style.backgroundImage = 'url("' + base + 'PNGS/startbutton.png")';
}

// Shows one of the pages; the error page also takes the error to show: a table key, or
// a text of the program's own that holds "Error".
function changeUI(page, val) {
    for (const name of PAGES) document.getElementById('page_' + name).hidden = true;
    const shown = document.getElementById('page_' + page);
    if (!shown) throw new Error('no page ' + page);
    if (page === 'error' && val !== undefined) {
        document.getElementById('btnLog').hidden = val === 'ER_CANCELED';
        const texts = pageTexts();
        let text = val;
        if (!val.includes('Error')) text = Object.prototype.hasOwnProperty.call(texts, val) ? texts[val] : val;
        document.getElementById('errmsg').value = text;
    }
    shown.hidden = false;
    document.body.dataset.page = page;
    return page;
}

document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('chkAddToStartup').addEventListener('change', (event) => {
        document.getElementById('checkAddToStartup').value = event.target.checked ? 'on' : 'off';
    });
});

document.addEventListener('qvready', () => {
    setImages();
    fillLabels();
    document.getElementById('chkAddToStartup').checked = document.getElementById('checkAddToStartup').value !== 'off';
    if (!document.body.dataset.page) changeUI('agreement');
    document.body.classList.add('ready');
});
