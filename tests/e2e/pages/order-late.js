window.__order.push('page-external');
