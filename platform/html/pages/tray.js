// The tray page: draws the icon the program sends (width, height and RGBA pixels), shows
// the tooltip, balloon and menu as text, and reports the person's mouse actions and
// menu choices as clicks of watched ids.
(() => {
    const byId = (id) => document.getElementById(id);
    let drawn = '';
    let menuShown = '';

    function drawIcon() {
        const pixels = byId('iconPixels').value;
        const shape = byId('iconShape').value;
        if (pixels + shape === drawn) return;
        drawn = pixels + shape;
        const canvas = byId('trayIcon');
        const context = canvas.getContext('2d');
        context.clearRect(0, 0, canvas.width, canvas.height);
        const [width, height] = shape.split('x').map(Number);
        if (!width || !height || !pixels) return;
        const bytes = Uint8ClampedArray.from(atob(pixels), (c) => c.charCodeAt(0));
        if (bytes.length !== width * height * 4) return;
        const image = new ImageData(bytes, width, height);
        const source = document.createElement('canvas');
        source.width = width;
        source.height = height;
        source.getContext('2d').putImageData(image, 0, 0);
        context.imageSmoothingEnabled = false;
        context.drawImage(source, 0, 0, canvas.width, canvas.height);
    }

    function showMenu() {
        const text = byId('menuItems').value;
        const menu = byId('menu');
        if (text === menuShown) return;
        menuShown = text;
        menu.replaceChildren();
        let items = [];
        try {
            items = JSON.parse(text || '[]');
        } catch (e) {
            items = [];
        }
        for (const item of items) {
            if (item.separator) {
                menu.appendChild(document.createElement('hr'));
                continue;
            }
            const button = document.createElement('button');
            button.type = 'button';
            button.textContent = item.text;
            button.disabled = !!item.greyed;
            button.dataset.command = String(item.command);
            button.addEventListener('click', () => {
                byId('menuChoice').value = button.dataset.command;
                qvbridge.click('menuPick');
            });
            menu.appendChild(button);
        }
        menu.hidden = items.length === 0;
    }

    function refresh() {
        drawIcon();
        showMenu();
        byId('iconBox').title = byId('tooltip').textContent;
        const balloon = byId('balloonTitle').textContent + byId('balloonText').textContent;
        byId('balloon').hidden = balloon === '';
        byId('tray').hidden = byId('shown').value !== '1';
    }

    document.addEventListener('qvready', refresh);
    document.addEventListener('qvchange', refresh);

    const icon = byId('iconBox');
    icon.addEventListener('mouseenter', () => qvbridge.click('iconMove'));
    icon.addEventListener('click', () => qvbridge.click('iconClick'));
    icon.addEventListener('dblclick', () => qvbridge.click('iconDoubleClick'));
    icon.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        qvbridge.click('iconRightClick');
    });
    document.addEventListener('click', (event) => {
        if (!byId('menu').hidden && !byId('menu').contains(event.target) && !icon.contains(event.target)) {
            qvbridge.click('menuDismiss');
        }
    });
})();
